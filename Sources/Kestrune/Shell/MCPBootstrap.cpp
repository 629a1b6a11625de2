/*
 * Puts symbolic links to the bundled command-line programs into the instance's command folders
 * and, under some conditions, into the user's own bin folder. The instance folders go through
 * linkInto, which replaces any link it finds there. The home folder goes through the longer run,
 * which keeps a JSON record of what was installed and touches only entries that match it. Both
 * place links with placeLink and skip a program that is not beside the executable.
 */
#include "Shell/MCPBootstrap.h"

#include <openssl/evp.h>

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <vector>
#include <nlohmann/json.hpp>

#include "Agents/AgentStatusArtifacts.h"
#include "Support/AppPaths.h"
#include "Support/AtomicFile.h"
#include "Support/JSON.h"
#include "Support/Log.h"
#include "Support/Result.h"
#include "Support/Paths.h"

namespace kestrune::MCPBootstrap {

namespace fs = std::filesystem;

// Gives the digest as 64 lower-case hex digits, or none when the file cannot be opened or read or
// the hashing fails; no partial digest gets out.
std::optional<std::string> sha256Hex(const fs::path& file) {
    // Hashed a chunk at a time: a program may be longer than any file read whole.
    auto fd = files::openRegular(file);
    if (!fd) return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
    std::vector<char> buffer(size_t(1) << 16);
    for (;;) {
        ssize_t n = ::read(fd->get(), buffer.data(), buffer.size());
        // A signal interrupted the read before any data came; the same read is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        if (EVP_DigestUpdate(context.get(), buffer.data(), size_t(n)) != 1) return std::nullopt;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return std::nullopt;
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        // The high four bits come first: the byte 0xAF becomes "af".
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// Bundled file name, installed command name.
const std::pair<const char*, const char*> pairs[] = {{"kestrune-mcp", "kestrune-mcp"}, {"kestrune-cli", "kestrune"}};

bool runsFromInstallation(const fs::path& executableDirectory) {
    std::error_code ec;
    // CMake keeps this file at the top of a build tree, so a program in build/bin finds it one
    // level up and counts as a development build. If the lookup itself fails, the folder counts as
    // an installation.
    return !executableDirectory.empty() && !fs::exists(executableDirectory.parent_path() / "CMakeCache.txt", ec);
}

bool reachableOnPath(const fs::path& executableDirectory, const std::string& searchPath) {
    for (const auto& [bundledName, installedName] : pairs) {
        std::optional<fs::path> found;
        size_t start = 0;
        // The first match for a name ends the search, as it does in a shell, so another copy
        // earlier on the path makes the result false. An end of the text counts as a separator,
        // which is how the last entry gets looked at.
        while (!found && start <= searchPath.size()) {
            auto end = searchPath.find(':', start);
            if (end == std::string::npos) end = searchPath.size();
            fs::path folder = searchPath.substr(start, end - start);
            // Moved on before the skip below, or a skipped entry would be read again for ever.
            start = end + 1;
            // Empty and relative entries name the working folder of the moment: not a fixed place.
            if (folder.empty() || folder.is_relative()) continue;
            auto candidate = folder / installedName;
            if (::access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate)) found = candidate;
        }
        std::error_code ec;
        // Compares the files themselves and follows links, so a link on the path that leads to the
        // bundled program counts as reaching it.
        if (!found || !fs::equivalent(*found, executableDirectory / bundledName, ec)) return false;
    }
    return true;
}

namespace {

// Tells the two kinds of record apart: a link's target carries this prefix, a copy's hash does
// not.
constexpr std::string_view linkMark = "symlink:";

// A link made beside the target and renamed over it: a program started meanwhile finds the old
// one or the new one, never none.
Result<void, std::string> placeLink(const fs::path& target, const fs::path& to) {
    // In the same folder as the target, since a rename cannot cross file systems; the process id
    // keeps two running instances from using one name.
    fs::path temporary = to.parent_path() / ("." + to.filename().string() + ".link-" + std::to_string(::getpid()));
    std::error_code ec;
    // Clears what an interrupted run with the same process id left, because create_symlink fails
    // on an existing name.
    fs::remove(temporary, ec);
    fs::create_symlink(target, temporary, ec);
    if (ec) return unexpected("cannot make a link in " + to.parent_path().string() + ": " + ec.message());
    fs::rename(temporary, to, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return unexpected("cannot replace " + to.string() + ": " + ec.message());
    }
    return {};
}

}  // namespace

int run(const fs::path& executableDirectory, const fs::path& binDir, const fs::path& record) {
    // A record that is missing or is not a JSON object counts as empty. Existing entries are then
    // not known as ours and are left alone, unless they already point to the right program.
    Json installed = Json::object();
    if (auto text = files::read(record, files::caps::record)) {
        auto parsed = parseJSON(*text);
        if (parsed && parsed->is_object()) installed = std::move(*parsed);
    }
    std::error_code ec;
    fs::create_directories(binDir, ec);
    int count = 0;
    bool recordChanged = false;
    for (const auto& [bundledName, installedName] : pairs) {
        fs::path from = fs::absolute(executableDirectory / bundledName, ec);
        if (ec || !fs::is_regular_file(from, ec)) continue;
        auto to = binDir / installedName;
        std::string recorded;
        if (auto it = installed.find(to.string()); it != installed.end() && it->is_string()) recorded = *it;
        bool isLink = fs::is_symlink(to, ec);
        // exists follows links and reports false for one whose target is gone; the link test keeps
        // such a link from being taken for a free place.
        bool present = isLink || fs::exists(to, ec);
        if (isLink && fs::read_symlink(to, ec) == from) {
            // The link is already right, so only the record is brought up to date, and it is not
            // counted as made.
            if (recorded != std::string(linkMark) + from.string()) {
                installed[to.string()] = std::string(linkMark) + from.string();
                recordChanged = true;
            }
            continue;
        }
        if (present) {
            // Only what this application put there is replaced: its link (pointing at an
            // installation since moved) or a copy an earlier version made. The rest is the user's.
            bool ours = false;
            // Say the link leads to /old/kestrune and the record holds "symlink:/old/kestrune": it
            // is ours and gets the new target. Had the user pointed it elsewhere, the two would
            // differ and it would stay.
            if (isLink) ours = recorded == std::string(linkMark) + fs::read_symlink(to, ec).string();
            else if (!recorded.empty() && recorded.rfind(linkMark, 0) != 0) ours = sha256Hex(to) == recorded;
            if (!ours) {
                log::info("MCPBootstrap", "leaving " + to.string() + " alone: it is not one this application installed");
                continue;
            }
        }
        auto result = placeLink(from, to);
        if (!result) {
            log::info("MCPBootstrap", "failed to install " + to.string() + ": " + result.error());
            continue;
        }
        // Recorded only after the link is in place, so a failed attempt leaves the old entry as it
        // was.
        installed[to.string()] = std::string(linkMark) + from.string();
        recordChanged = true;
        ++count;
    }
    if (recordChanged) {
        fs::create_directories(record.parent_path(), ec);
        (void)files::writeAtomically(record, installed.dump(2) + "\n");
    }
    if (count > 0)
        log::info("MCPBootstrap", "linked " + std::to_string(count) + " automation programs into " + binDir.string());
    return count;
}

// Keeps no record and replaces a link whoever made it, so it suits folders that belong to the
// application, not the user's own bin folder.
int linkInto(const fs::path& executableDirectory, const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    int count = 0;
    for (const auto& [bundledName, installedName] : pairs) {
        fs::path from = fs::absolute(executableDirectory / bundledName, ec);
        if (ec || !fs::is_regular_file(from, ec)) continue;
        auto to = folder / installedName;
        const bool isLink = fs::is_symlink(to, ec);
        if (isLink && fs::read_symlink(to, ec) == from) continue;
        // A file someone put there is theirs; only links are replaced.
        if (!isLink && fs::exists(to, ec)) continue;
        if (auto placed = placeLink(from, to); !placed) {
            log::info("MCPBootstrap", "failed to link " + to.string() + ": " + placed.error());
            continue;
        }
        ++count;
    }
    return count;
}

bool linksIntoHome(const fs::path& executableDirectory) { return runsFromInstallation(executableDirectory); }

// The instance's folders are served first and unconditionally; each return below then spares the
// home folder for a reason of its own.
void run() {
    auto exeDir = paths::executableDirectory();
    // Whatever the build, the panes' own command folder reaches this build's programs.
    linkInto(exeDir, AgentStatusArtifacts::commandShimDirectory(AppPaths::instanceRoot()));
    linkInto(exeDir, AgentStatusArtifacts::programDirectory(AppPaths::instanceRoot()));
    if (!linksIntoHome(exeDir)) return;
    // A build with a root of its own leaves the user's commands to the instance they belong to.
    if (AppPaths::hasOwnRoot()) return;
    if (reachableOnPath(exeDir, paths::environment("PATH"))) return;
    run(exeDir, paths::home() / ".local/bin", AppPaths::sharedRoot() / "installed-tools.json");
}

}  // namespace kestrune::MCPBootstrap
