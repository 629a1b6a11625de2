/*
 * Works out where the user's folders, the application's resources and outside programs are, from
 * environment variables with fixed or system fallbacks. Nothing is cached: each call reads the
 * environment again, so a changed HOME or PATH takes effect at once. home() is the base for the
 * data and config folders and for both tilde functions, which are near inverses of each other. An
 * empty variable is treated like an unset one.
 */
#include "Support/Paths.h"

#include <cstdlib>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune::paths {

namespace fs = std::filesystem;

std::string environment(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

fs::path home() {
    std::string h = environment("HOME");
    if (!h.empty()) return h;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

fs::path applicationSupport() {
    std::string x = environment("XDG_DATA_HOME");
    // A relative value is ignored, as the XDG rules ask; it would otherwise change meaning with
    // the working folder.
    if (!x.empty() && x[0] == '/') return x;
    return home() / ".local" / "share";
}

fs::path configHome() {
    std::string x = environment("XDG_CONFIG_HOME");
    if (!x.empty() && x[0] == '/') return x;
    return home() / ".config";
}

fs::path temporaryDirectory() {
    std::string t = environment("TMPDIR");
    if (!t.empty()) return t;
    return "/tmp";
}

std::vector<std::string> sshHomeOptions(bool hasIdentity) {
    const passwd* pw = ::getpwuid(::getuid());
    const std::string h = environment("HOME");
    std::error_code ec;
    // With the error code, equivalent returns false when the folders cannot be compared, so a
    // missing one counts as different and the options are still built.
    if (h.empty() || h[0] != '/' || !pw || !pw->pw_dir || fs::equivalent(h, pw->pw_dir, ec)) return {};
    // ssh's option values split at blanks: a home folder with one would name two files.
    if (h.find_first_of(" \t\"'") != std::string::npos) return {};
    const fs::path dir = fs::path(h) / ".ssh";
    // Each option takes two arguments, -o and its value. This value names two files parted by a
    // blank, which is why a blank in the home folder was refused above.
    std::vector<std::string> options{"-o", "UserKnownHostsFile=" + (dir / "known_hosts").string() + " " +
                                               (dir / "known_hosts2").string()};
    // Only keys that exist are named, each with its own -o pair; ssh tries several IdentityFile
    // entries in turn.
    if (!hasIdentity)
        for (const char* key : {"id_ed25519", "id_ecdsa", "id_ed25519_sk", "id_ecdsa_sk", "id_rsa"})
            if (fs::exists(dir / key, ec)) options.insert(options.end(), {"-o", "IdentityFile=" + (dir / key).string()});
    return options;
}

std::string expandTilde(std::string_view path) {
    if (path == "~") return home().string();
    // Only the user's own tilde is expanded; a path like ~other/x falls through unchanged.
    if (path.size() >= 2 && path[0] == '~' && path[1] == '/') return (home() / std::string(path.substr(2))).string();
    return std::string(path);
}

std::string abbreviateWithTilde(std::string_view path) {
    std::string h = home().string();
    while (h.size() > 1 && h.back() == '/') h.pop_back();
    // With / as home every absolute path would be shortened, so none is.
    if (h.empty() || h == "/") return std::string(path);
    if (path == h) return "~";
    // The slash test keeps a sibling folder out: with home /home/u, /home/u/src becomes ~/src but
    // /home/user2 stays as it is.
    if (path.size() > h.size() && path.substr(0, h.size()) == h && path[h.size()] == '/')
        return "~" + std::string(path.substr(h.size()));
    return std::string(path);
}

fs::path executableDirectory() {
    std::error_code ec;
    // On Linux this link names the running binary itself, whatever argv[0] or the working folder
    // says.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fs::current_path(ec);
    return exe.parent_path();
}

fs::path resourcesDirectory() {
    std::string r = environment("KESTRUNE_RESOURCES");
    if (!r.empty()) return r;
    // An installed tree keeps them beside the programs; the build tree one folder up, beside bin/.
    auto beside = executableDirectory();
    std::error_code ec;
    if (fs::is_directory(beside / "Resources", ec)) return beside / "Resources";
    // Returned without checking that it exists. For programs in /x/build/bin this gives
    // /x/build/Resources.
    return beside.parent_path() / "Resources";
}

std::string programOnPath(std::string_view name, std::string_view fallback) {
    const std::string path = environment("PATH");
    // The bound includes path.size() so that the last folder, or an empty one at the end, is still
    // visited; start then becomes size + 1 and ends the loop. An unset PATH yields one empty
    // folder, which is skipped, and the fallback is returned.
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string_view folder = std::string_view(path).substr(start, end - start);
        start = end + 1;
        if (folder.empty() || folder[0] != '/') continue;
        std::string candidate = std::string(folder) + "/" + std::string(name);
        struct stat st{};
        // A folder usually has its execute bit set and would pass access alone, hence the test for
        // a regular file. stat follows links, so a link to a program counts.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::string(fallback);
}

std::string git() { return programOnPath("git", "/usr/bin/git"); }

}  // namespace kestrune::paths
