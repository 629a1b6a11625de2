/*
 * Checks, encodes and stores the records of SSH hosts. Loading and saving share one reader, which
 * skips each record that fails to decode or to validate and notes that the list was incomplete.
 * load drops that note, while save uses it to decide whether the old value must be kept under
 * another key before it is overwritten. The same validationError guards both directions, so a
 * record that save accepts is not refused for its content on the next load.
 */
#include "Workspace/RemoteHost.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "Support/Log.h"
#include "Support/UUID.h"
#include "Support/UserDefaults.h"

namespace kestrune {

// Takes the first 8 characters of a UUID once its dashes are gone, in lower case.
std::string RemoteHost::newID() {
    std::string u = uuid::make();
    u.erase(std::remove(u.begin(), u.end(), '-'), u.end());
    u = u.substr(0, 8);
    std::transform(u.begin(), u.end(), u.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return u;
}

// The first and last character are tested up front, then the character set, then each component
// between slashes.
bool RemoteHost::isSafeRemoteSocketPath(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.back() == '/') return false;
    for (unsigned char c : path)
        if (!std::isalnum(c) && c != '.' && c != '_' && c != '-' && c != '/') return false;
    // No component may climb out of the home folder or read as an option.
    size_t start = 0;
    // The last component ends at path.size(), which sets start one past it and ends the loop. For
    // ".kestrune/rezu.sock" (19 characters) start goes 0, 10, 20.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == ".." || part.front() == '-') return false;
        start = end + 1;
    }
    return true;
}

std::optional<std::string> RemoteHost::validationError() const {
    if (!sshDestination.empty() && sshDestination.front() == '-')
        return "The SSH destination \"" + sshDestination + "\" must not begin with \"-\".";
    if (!isSafeRemoteSocketPath(remoteSocketPath))
        return "The remote socket path \"" + remoteSocketPath +
               "\" must be a path relative to the remote home folder, of letters, digits, \".\", \"_\", \"-\" and \"/\".";
    return std::nullopt;
}

Json toJSON(const RemoteHost& h) {
    Json j = {{"id", h.id}, {"label", h.label}, {"sshDestination", h.sshDestination}};
    putOptional(j, "port", h.port);
    putOptional(j, "identityFile", h.identityFile);
    putOptional(j, "remoteAppSupportPath", h.remoteAppSupportPath);
    j["remoteSocketPath"] = h.remoteSocketPath;
    putOptional(j, "hermesExec", h.hermesExec);
    return j;
}

bool fromJSON(const Json& j, RemoteHost& h, const JsonPath& path) {
    ObjectMapper o(j, path);
    // Clears what the caller's record held before, so no old optional value survives. The default
    // socket path is put in before mapOr handles that field. A failed decode can leave the record
    // partly filled.
    h = RemoteHost{};
    h.remoteSocketPath = RemoteHost::defaultRemoteSocketPath;
    return o && o.map("id", h.id) && o.map("label", h.label) && o.map("sshDestination", h.sshDestination) &&
           o.mapOptional("port", h.port) && o.mapOptional("identityFile", h.identityFile) &&
           o.mapOptional("remoteAppSupportPath", h.remoteAppSupportPath) &&
           o.mapOr("remoteSocketPath", h.remoteSocketPath) && o.mapOptional("hermesExec", h.hermesExec);
}

namespace RemoteHostsStore {
namespace {

// The hosts that could be used, with a flag that tells save whether rewriting the list would lose
// something.
struct Loaded {
    std::vector<RemoteHost> hosts;
    bool complete = true;  // every stored record was read
};

Loaded read(const UserDefaults& defaults) {
    Loaded out;
    auto bytes = defaults.data(defaultsKey);
    if (!bytes) {
        // No bytes is fine when the key is absent. A key that exists but holds something other
        // than data counts as incomplete, so save keeps that value too.
        out.complete = !defaults.has(defaultsKey);
        return out;
    }
    auto parsed = parseJSON(*bytes);
    if (!parsed || !parsed->is_array()) {
        log::error("RemoteHostsStore", "the stored host list is not a JSON array; no hosts loaded");
        out.complete = false;
        return out;
    }
    for (size_t i = 0; i < parsed->size(); ++i) {
        // A fresh path for each element keeps one record's error out of the next one's message.
        JsonPath path;
        RemoteHost host;
        if (!fromJSON((*parsed)[i], host, path.index(i))) {
            log::error("RemoteHostsStore", "skipped a stored host: " + path.error()->describe());
            out.complete = false;
            continue;
        }
        if (auto problem = host.validationError()) {
            log::error("RemoteHostsStore", "skipped a stored host: " + *problem);
            out.complete = false;
            continue;
        }
        out.hosts.push_back(std::move(host));
    }
    return out;
}

}  // namespace

std::vector<RemoteHost> load(const UserDefaults& defaults) { return read(defaults).hosts; }

Result<void, std::string> save(const std::vector<RemoteHost>& hosts, UserDefaults& defaults) {
    // The whole list is checked before anything is written, so one bad record leaves the store as
    // it was.
    for (const auto& h : hosts)
        if (auto problem = h.validationError()) return unexpected(*problem);
    if (!read(defaults).complete) {
        // Read as an object, not as data, so that a value of another type is copied as well. The
        // copy has to come before setData, which replaces the original.
        if (auto old = defaults.object(defaultsKey)) {
            std::string key = std::string(defaultsKey) + ".unreadable-" + dates::iso8601(dates::now());
            defaults.set(key, *old);
            log::error("RemoteHostsStore", "kept the stored host list that could not be fully read under " + key);
        }
    }
    defaults.setData(defaultsKey, encodeJSON(toJSON(hosts)));
    return {};
}

}  // namespace RemoteHostsStore
}  // namespace kestrune
