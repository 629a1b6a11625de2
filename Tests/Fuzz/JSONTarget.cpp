/*
 * Parses the input and requires that the compact, sorted and pretty texts written from the value
 * parse again. The value then goes to every reader below, whatever its JSON type, to show that a
 * mismatch is refused without an exception.
 */
#include "FuzzHelpers.h"
#include "FuzzTargets.h"
#include "Support/Dates.h"

namespace kestrune::fuzz {

std::optional<std::string> json(std::string_view input) {
    auto parsed = parseJSON(input);
    if (!parsed) return std::nullopt;
    std::string compact = encodeJSON(*parsed);
    auto again = parseJSON(compact);
    if (!again) return "compact output does not parse: " + again.error().describe();
    // Only the compact text is compared by value; the sorted and pretty ones need only parse.
    if (*again != *parsed) return "compact output reads back differently: " + compact;
    // The replace handler substitutes invalid UTF-8, where the default one would throw.
    auto sorted = withSortedKeys(*parsed).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    if (!parseJSON(sorted)) return "sorted output does not parse";
    if (!parseJSON(encodePrettyJSON(*parsed))) return "pretty output does not parse";
    JsonPath path;
    std::string s;
    bool b = false;
    int64_t i64 = 0;
    int32_t i32 = 0;
    uint64_t u64 = 0;
    double d = 0;
    Date date{};
    std::vector<std::string> strings;
    std::map<std::string, int64_t> numbers;
    std::optional<int32_t> optional;
    // The readers' results are dropped, since refusing a value is allowed.
    fromJSON(*parsed, s, path);
    fromJSON(*parsed, b, path);
    fromJSON(*parsed, i64, path);
    fromJSON(*parsed, i32, path);
    fromJSON(*parsed, u64, path);
    fromJSON(*parsed, d, path);
    fromJSON(*parsed, strings, path);
    fromJSON(*parsed, numbers, path);
    fromJSON(*parsed, optional, path);
    dates::fromReferenceJSON(*parsed, date, path);
    dates::fromISO8601JSON(*parsed, date, path);
    if (parsed->is_string()) (void)dates::parseISO8601(parsed->get_ref<const std::string&>());
    return std::nullopt;
}

}  // namespace kestrune::fuzz
