#pragma once
// A git remote address taken apart into host, owner, repository, forge kind and the base of
// the forge's REST API.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Support/JSON.h"

namespace kestrune {

enum class ForgeKind { github, gitlab, forgejo };
extern const WireNames<ForgeKind> forgeKindNames;
// In declaration order (the add-account form lists them so).
const std::vector<ForgeKind>& allForgeKinds();
std::string_view wireName(ForgeKind kind);
std::optional<ForgeKind> forgeKind(std::string_view rawValue);
bool fromJSON(const Json& j, ForgeKind& out, const JsonPath& path);
Json toJSON(ForgeKind kind);

struct ForgeRemote {
    std::string host;  // as written, without user information or port
    std::optional<ForgeKind> kind;
    std::string owner;  // the path piece before the repository (innermost group)
    std::string repo;   // without ".git"
    std::string apiBaseURL;
    // Every path piece before the repository ("group/sub"); GitLab addresses projects by it.
    std::string namespacePath;

    // namespacePath (or owner when that is empty), "/" and repo.
    std::string fullPath() const;
    bool operator==(const ForgeRemote&) const = default;

    // Nothing when the text is not a usable remote.
    static std::optional<ForgeRemote> parse(std::string_view remoteURL, std::optional<ForgeKind> kindHint = std::nullopt);
};

inline constexpr const char* publicGitHubHost = "github.com";
inline constexpr const char* publicGitHubAPI = "https://api.github.com";

}  // namespace kestrune
