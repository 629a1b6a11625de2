#pragma once
// A host reached over SSH on which a copy of the terminal-session daemon runs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Support/JSON.h"
#include "Support/Result.h"

namespace kestrune {

class UserDefaults;

struct RemoteHost {
    std::string id;
    std::string label;
    std::string sshDestination;  // user@host, passed to ssh after "--"
    std::optional<int64_t> port;
    std::optional<std::string> identityFile;
    std::optional<std::string> remoteAppSupportPath;
    std::string remoteSocketPath;  // relative to the remote home folder
    std::optional<std::string> hermesExec;

    bool operator==(const RemoteHost&) const = default;

    static constexpr const char* defaultRemoteSocketPath = ".kestrune/rezu.sock";
    // 8 lower-case hexadecimal digits.
    static std::string newID();

    // Why the record cannot be used, or none. A destination beginning with "-" would be read by
    // ssh as an option.
    // Also refused: a socket path that is not relative to the remote home or holds characters
    // a remote shell would read.
    std::optional<std::string> validationError() const;
    // Relative, made of ASCII letters, digits, ".", "_", "-" and "/", no empty, "." or ".."
    // component and none beginning with "-".
    static bool isSafeRemoteSocketPath(std::string_view path);
};

Json toJSON(const RemoteHost& host);
bool fromJSON(const Json& j, RemoteHost& host, const JsonPath& path);

namespace RemoteHostsStore {

inline constexpr const char* defaultsKey = "Kestrune.remoteHosts";

// The stored list; records that do not decode or are not usable are skipped (and logged).
std::vector<RemoteHost> load(const UserDefaults& defaults);
// Replaces the stored list. Refuses a list holding an unusable record, storing nothing. Stored
// bytes that did not fully decode are first kept under "<defaultsKey>.unreadable-<ISO time>".
Result<void, std::string> save(const std::vector<RemoteHost>& hosts, UserDefaults& defaults);

}  // namespace RemoteHostsStore
}  // namespace kestrune
