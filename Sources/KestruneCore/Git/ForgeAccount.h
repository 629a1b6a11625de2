#pragma once
// One account of the user on a forge host. The token is not part of the record: it lives in the
// keyring under the account's id.
#include <string>
#include <string_view>

#include "Git/ForgeRemote.h"
#include "Support/JSON.h"

namespace kestrune {

struct ForgeAccount {
    std::string id;    // "<kind>:<host>"
    std::string host;  // lower case
    ForgeKind kind = ForgeKind::github;
    std::string label;
    bool operator==(const ForgeAccount&) const = default;

    // The record for a host as typed: the host lower-cased and the id built from it.
    static ForgeAccount make(std::string_view host, ForgeKind kind, std::string label);
    static std::string makeID(ForgeKind kind, std::string_view host);
};

Json toJSON(const ForgeAccount& account);
bool fromJSON(const Json& j, ForgeAccount& account, const JsonPath& path);

}  // namespace kestrune
