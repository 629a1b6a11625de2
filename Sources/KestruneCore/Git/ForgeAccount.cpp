/*
 * Builds account records with a normalized host and id, and converts them to and from JSON.
 */
#include "Git/ForgeAccount.h"

#include <nlohmann/json.hpp>

#include "Support/Unicode.h"

namespace kestrune {

// Lower-casing makes spellings of one host share an id: github with "GitHub.com" gives
// "github:github.com".
std::string ForgeAccount::makeID(ForgeKind kind, std::string_view host) {
    return std::string(wireName(kind)) + ":" + unicode::lowercased(host);
}

ForgeAccount ForgeAccount::make(std::string_view host, ForgeKind kind, std::string label) {
    return ForgeAccount{makeID(kind, host), unicode::lowercased(host), kind, std::move(label)};
}

Json toJSON(const ForgeAccount& a) {
    return Json{{"id", a.id}, {"host", a.host}, {"kind", toJSON(a.kind)}, {"label", a.label}};
}

bool fromJSON(const Json& j, ForgeAccount& a, const JsonPath& p) {
    ObjectMapper o(j, p);
    // The chain stops at the first member that fails, so after false the account may be partly
    // filled.
    return o && o.map("id", a.id) && o.map("host", a.host) && o.map("kind", a.kind) && o.map("label", a.label);
}

}  // namespace kestrune
