/*
 * Works out where an installation keeps its data, sockets and logs. The root variable decides
 * first; without it the folder name follows the identifier set at start, so that identifier has to
 * be set before a production process asks for any path. Runtime and state folders are then derived
 * from the chosen data folder. Only the identifier is held here, behind a mutex; the environment
 * is read again on each call, so a change to it moves later answers.
 */
#include "Support/AppPaths.h"

#include <cstdlib>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

#include "Support/Paths.h"
#include "Support/Unicode.h"

namespace kestrune::AppPaths {

namespace fs = std::filesystem;

namespace {

// Built on first use, so the lock also works for callers that run during static initialisation.
std::mutex& identifierMutex() {
    static std::mutex m;
    return m;
}

std::optional<std::string>& identifierStorage() {
    static std::optional<std::string> id;
    return id;
}

}  // namespace

const char* applicationBundleIdentifier() {
#if KESTRUNE_PRODUCTION
    return productionBundleIdentifier;
#else
    return "dev.tulvar.Kestrune.dev";
#endif
}

void setMainBundleIdentifier(std::optional<std::string> identifier) {
    std::lock_guard lock(identifierMutex());
    identifierStorage() = std::move(identifier);
}

// Hands out a copy made under the lock; a later set cannot change the caller's string.
std::optional<std::string> mainBundleIdentifier() {
    std::lock_guard lock(identifierMutex());
    return identifierStorage();
}

std::optional<std::string> envOverride(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    std::string value(v);
    if (value.empty() || !unicode::isValidUTF8(value)) return std::nullopt;
    return value;
}

fs::path appSupportBase() {
    fs::path base = paths::applicationSupport();
    if (base.empty()) return paths::home() / ".local" / "share";
    return base;
}

// A process that declared no identifier counts as not production and gets the development folder.
bool isProd() {
    auto id = mainBundleIdentifier();
    return id && *id == productionBundleIdentifier;
}

std::string instanceName() { return isProd() ? "Kestrune" : "Kestrune-dev"; }

fs::path instanceRoot() {
    if (auto root = envOverride(rootVariable)) {
        // Taken literally: no "~" expansion; relative to the working folder of this moment.
        fs::path p(*root);
        if (p.is_relative()) {
            std::error_code ec;
            fs::path cwd = fs::current_path(ec);
            // Joined now, so a later change of working folder does not move a path already handed
            // out: "data" asked for in /work is /work/data.
            if (!ec) return cwd / p;
        }
        return p;
    }
    return appSupportBase() / instanceName();
}

// A build given a root of its own shares nothing with the production instance: its memory
// server, tools record and the rest stay under that root.
fs::path sharedRoot() {
    if (hasOwnRoot()) return instanceRoot();
    return appSupportBase() / "Kestrune";
}

bool hasOwnRoot() { return envOverride(rootVariable).has_value(); }

void useSharedRootUnlessSet() {
    // setenv must not run while another thread reads the environment, so this belongs at start-up,
    // before threads exist.
    if (!std::getenv(rootVariable)) ::setenv(rootVariable, sharedRoot().c_str(), 1);
}

namespace {

// Judged by path, not by whether the variable is set, so a variable naming a default folder still
// gets the XDG locations.
bool isDefaultDataFolder(const fs::path& folder) {
    const fs::path base = appSupportBase().lexically_normal();
    const fs::path f = folder.lexically_normal();
    return f == base / "Kestrune" || f == base / "Kestrune-dev";
}

// An absolute folder named by the variable, or none.
std::optional<fs::path> absoluteFolder(const char* variable) {
    auto value = envOverride(variable);
    // envOverride never yields an empty string, so the first character exists.
    if (!value || (*value)[0] != '/') return std::nullopt;
    return fs::path(*value);
}

}  // namespace

fs::path runtimeFolder(const fs::path& dataFolder) {
    if (!isDefaultDataFolder(dataFolder)) return dataFolder;
    auto runtime = absoluteFolder("XDG_RUNTIME_DIR");
    std::error_code ec;
    // The runtime folder has to exist already; the state folder below is returned without that
    // check.
    if (!runtime || !fs::is_directory(*runtime, ec)) return dataFolder;
    return *runtime / dataFolder.lexically_normal().filename();
}

fs::path stateFolder(const fs::path& dataFolder) {
    if (!isDefaultDataFolder(dataFolder)) return dataFolder;
    fs::path state = absoluteFolder("XDG_STATE_HOME").value_or(paths::home() / ".local" / "state");
    return state / dataFolder.lexically_normal().filename();
}

fs::path runtimeRoot() { return runtimeFolder(instanceRoot()); }
fs::path stateRoot() { return stateFolder(instanceRoot()); }

void linkOldSocketPath(const fs::path& socket, const fs::path& oldPath) {
    if (socket.lexically_normal() == oldPath.lexically_normal()) return;
    struct stat st {};
    // lstat looks at the link itself, so a dangling old link is replaced while a real socket or
    // file stays.
    if (::lstat(oldPath.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) return;
    std::error_code ec;
    fs::create_directories(oldPath.parent_path(), ec);
    // Made beside and renamed over: a peer never finds the path missing while an old link goes.
    fs::path fresh = oldPath;
    // The process id keeps two processes from working on the same temporary name.
    fresh += ".link-" + std::to_string(::getpid());
    ::unlink(fresh.c_str());
    if (::symlink(socket.c_str(), fresh.c_str()) != 0) return;
    if (::rename(fresh.c_str(), oldPath.c_str()) != 0) ::unlink(fresh.c_str());
}

void unlinkOldSocketPath(const fs::path& socket, const fs::path& oldPath) {
    if (socket.lexically_normal() == oldPath.lexically_normal()) return;
    std::error_code ec;
    if (!fs::is_symlink(oldPath, ec)) return;
    // Compared with the exact text stored by linkOldSocketPath, so a link since redirected to
    // another socket survives.
    if (fs::read_symlink(oldPath, ec) == socket && !ec) ::unlink(oldPath.c_str());
}

}  // namespace kestrune::AppPaths
