#pragma once
// JSON on nlohmann-json with one set of decoding rules for every record:
// - a required member must be present and not null; a missing or null optional is absent;
// - no type coercion: booleans are only true/false, strings only strings;
// - integers must be whole numbers and fit the target type;
// - unknown members are ignored;
// - the first failure names its key path ("params.paneID: expected string").
// Json keeps insertion order, so writers emit members in the order they add them.
//
// This header only declares Json (nlohmann/json_fwd.hpp): a .cpp that builds, reads or holds Json
// values includes <nlohmann/json.hpp> itself. The templates below name Json as JsonT<T>, which
// depends on their parameter, so their bodies are checked where they are instantiated.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Support/Result.h"

namespace kestrune {

using Json = nlohmann::ordered_json;

template <class T>
struct DependentJson {
    using type = Json;
};
template <class T>
using JsonT = typename DependentJson<T>::type;

struct JsonError {
    std::string path;     // "params.panes[2].paneID"; empty for the root
    std::string message;  // "expected string", "missing", "not valid JSON: ..."
    std::string describe() const { return path.empty() ? message : path + ": " + message; }
    bool operator==(const JsonError&) const = default;
};

// Where in a document a value sits; the first failure reported anywhere below a root is kept.
class JsonPath {
public:
    JsonPath();
    JsonPath field(std::string_view key) const;
    JsonPath index(size_t i) const;
    void report(std::string_view message) const;
    bool failed() const { return state_->error.has_value(); }
    const std::optional<JsonError>& error() const { return state_->error; }
    const std::string& str() const { return path_; }

private:
    struct State {
        std::optional<JsonError> error;
    };
    JsonPath(std::shared_ptr<State> state, std::string path) : state_(std::move(state)), path_(std::move(path)) {}
    std::shared_ptr<State> state_;
    std::string path_;
};

bool isNull(const Json& j);

// Primitive readers. Each returns false after reporting at `path`.
bool fromJSON(const Json& j, std::string& out, const JsonPath& path);
bool fromJSON(const Json& j, bool& out, const JsonPath& path);
bool fromJSON(const Json& j, int64_t& out, const JsonPath& path);
bool fromJSON(const Json& j, int32_t& out, const JsonPath& path);
bool fromJSON(const Json& j, uint64_t& out, const JsonPath& path);
bool fromJSON(const Json& j, double& out, const JsonPath& path);
bool fromJSON(const Json& j, Json& out, const JsonPath& path);  // any value, kept as is

template <class T>
bool fromJSON(const Json& json, std::vector<T>& out, const JsonPath& path) {
    const JsonT<T>& j = json;
    if (!j.is_array()) {
        path.report("expected array");
        return false;
    }
    std::vector<T> result;
    result.reserve(j.size());
    for (size_t i = 0; i < j.size(); ++i) {
        T element{};
        if (!fromJSON(j[i], element, path.index(i))) return false;
        result.push_back(std::move(element));
    }
    out = std::move(result);
    return true;
}

template <class T>
bool fromJSON(const Json& json, std::map<std::string, T>& out, const JsonPath& path) {
    const JsonT<T>& j = json;
    if (!j.is_object()) {
        path.report("expected object");
        return false;
    }
    std::map<std::string, T> result;
    for (auto it = j.begin(); it != j.end(); ++it) {
        T element{};
        if (!fromJSON(it.value(), element, path.field(it.key()))) return false;
        result.emplace(it.key(), std::move(element));
    }
    out = std::move(result);
    return true;
}

template <class T>
bool fromJSON(const Json& j, std::optional<T>& out, const JsonPath& path) {
    if (isNull(j)) {
        out.reset();
        return true;
    }
    T value{};
    if (!fromJSON(j, value, path)) return false;
    out = std::move(value);
    return true;
}

// Reads the members of one object, clangd-style:
//   ObjectMapper o(j, path);
//   return o && o.map("paneID", r.paneID) && o.mapOptional("exitCode", r.exitCode);
class ObjectMapper {
public:
    ObjectMapper(const Json& j, const JsonPath& path);
    explicit operator bool() const { return object_ != nullptr; }

    // Required: missing or null fails with "missing".
    template <class T>
    bool map(std::string_view key, T& out) {
        const Json* v = present(key);
        if (!v) {
            path_.field(key).report("missing");
            return false;
        }
        return fromJSON(*v, out, path_.field(key));
    }

    // Optional: missing or null leaves it absent.
    template <class T>
    bool mapOptional(std::string_view key, std::optional<T>& out) {
        const Json* v = present(key);
        if (!v) {
            out.reset();
            return true;
        }
        T value{};
        if (!fromJSON(*v, value, path_.field(key))) return false;
        out = std::move(value);
        return true;
    }

    // Defaulted: missing or null keeps `out` as it is (the caller's default); a wrong type fails.
    template <class T>
    bool mapOr(std::string_view key, T& out) {
        const Json* v = present(key);
        if (!v) return true;
        return fromJSON(*v, out, path_.field(key));
    }

    // Lenient: missing, null or undecodable keeps `out` as it is; never fails. For stored
    // model records whose readers repair rather than reject.
    template <class T>
    void mapLenient(std::string_view key, T& out) {
        const Json* v = present(key);
        if (!v) return;
        JsonPath scratch;
        T value{};
        if (fromJSON(*v, value, scratch)) out = std::move(value);
    }

    bool has(std::string_view key) const;
    const Json* member(std::string_view key) const;
    const JsonPath& path() const { return path_; }

private:
    const Json* present(std::string_view key) const;  // the member unless missing or null
    const Json* object_ = nullptr;
    JsonPath path_;
};

// Decode a whole record: `T` needs `bool fromJSON(const Json&, T&, const JsonPath&)`.
template <class T>
Result<T, JsonError> decodeJSON(const Json& j) {
    JsonPath root;
    T value{};
    if (!fromJSON(j, value, root)) {
        return unexpected(root.error().value_or(JsonError{"", "could not decode"}));
    }
    return value;
}

// Limits of every parse, far beyond any record of ours. Deeper nesting is refused because copying
// a value recurses once per level; more members in one object because each lookup scans them all.
inline constexpr size_t maxJSONDepth = 512;
inline constexpr size_t maxJSONObjectMembers = 65'536;

// Parse text (no comments, no trailing commas) into a Json value, in time linear in the text.
// A repeated key keeps its first place and its last value. Input beyond the limits above fails.
Result<Json, JsonError> parseJSON(std::string_view text);

// `text` with invalid UTF-8 and unpaired surrogate escapes (\ud800) replaced by U+FFFD, for
// readers that answer such a line instead of dropping it.
std::string replacingInvalidUnicode(std::string_view text);

// Whether parsing failed on the limits above rather than on the text's syntax.
bool isBeyondLimits(const JsonError& error);

// The text of member `key` of the top-level object (its last occurrence) exactly as it stands,
// for ids that are echoed as received; nullopt when the text is no object or has no such member.
// It scans only: the text need not be valid beyond the member.
std::optional<std::string_view> rawTopLevelMember(std::string_view text, std::string_view key);

// Adds a member without looking for an earlier one of the same key: the caller knows it is new.
void appendMember(Json& object, std::string key, Json value);

template <class T>
Result<T, JsonError> decodeJSON(std::string_view text) {
    Result<JsonT<T>, JsonError> parsed = parseJSON(text);
    if (!parsed) return unexpected(parsed.error());
    return decodeJSON<T>(*parsed);
}

// Compact text: no spaces, "/" not escaped, non-ASCII kept as UTF-8, invalid UTF-8 replaced
// with U+FFFD instead of throwing.
std::string encodeJSON(const Json& j);
// The same value with the keys of every object, at every level, in sorted order.
nlohmann::json withSortedKeys(const Json& j);
// Indented text for files people read.
std::string encodePrettyJSON(const Json& j, int indent = 2);

// Writers: every record has `Json toJSON(const T&)` in namespace kestrune.
Json toJSON(const std::string& v);
Json toJSON(const char* v);
Json toJSON(bool v);
Json toJSON(int64_t v);
Json toJSON(int32_t v);
Json toJSON(uint64_t v);
Json toJSON(double v);
Json toJSON(const Json& v);

// Adds the member only when the value is present.
template <class T>
void putOptional(Json& json, const char* key, const std::optional<T>& value) {
    JsonT<T>& object = json;
    if (value) object[key] = toJSON(*value);
}

template <class T>
JsonT<T> toJSON(const std::vector<T>& values) {
    JsonT<T> array = JsonT<T>::array();
    for (const auto& v : values) array.push_back(toJSON(v));
    return array;
}

template <class T>
JsonT<T> toJSON(const std::map<std::string, T>& values) {
    JsonT<T> object = JsonT<T>::object();
    for (const auto& [k, v] : values) appendMember(object, k, toJSON(v));  // the keys are unique
    return object;
}

// The string a value holds; null when it is not a string.
const std::string* jsonString(const Json& j);

// Wire-name tables for enumerations: one table, used both ways.
template <class E>
struct WireNames {
    std::vector<std::pair<E, std::string_view>> entries;

    std::string_view name(E value) const {
        for (const auto& [v, n] : entries)
            if (v == value) return n;
        return {};
    }
    std::optional<E> value(std::string_view name) const {
        for (const auto& [v, n] : entries)
            if (n == name) return v;
        return std::nullopt;
    }
    bool read(const Json& j, E& out, const JsonPath& path) const {
        const std::string* text = jsonString(j);
        if (!text) {
            path.report("expected string");
            return false;
        }
        auto v = value(*text);
        if (!v) {
            path.report("unknown value \"" + *text + "\"");
            return false;
        }
        out = *v;
        return true;
    }
};

}  // namespace kestrune
