#include "Shell/MCPBootstrap.h"

#include <openssl/evp.h>

#include <unistd.h>

#include <fstream>
#include <vector>
#include <nlohmann/json.hpp>

#include "Memory/MCPBinaryBootstrap.h"
#include "Support/AppPaths.h"
#include "Support/AtomicFile.h"
#include "Support/JSON.h"
#include "Support/Log.h"
#include "Support/Paths.h"

namespace kestrune::MCPBootstrap {

namespace fs = std::filesystem;

std::optional<std::string> sha256Hex(const fs::path& file) {
    auto bytes = files::read(file);
    if (!bytes) return std::nullopt;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes->data(), bytes->size(), digest, &length, EVP_sha256(), nullptr) != 1) return std::nullopt;
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// Bundled file name, installed command name.
const std::pair<const char*, const char*> pairs[] = {{"kestrune-mcp", "kestrune-mcp"}, {"kestrune-cli", "kestrune"}};

bool runsFromInstallation(const fs::path& executableDirectory) {
    std::error_code ec;
    return !executableDirectory.empty() && !fs::exists(executableDirectory.parent_path() / "CMakeCache.txt", ec);
}

bool reachableOnPath(const fs::path& executableDirectory, const std::string& searchPath) {
    for (const auto& [bundledName, installedName] : pairs) {
        std::optional<fs::path> found;
        size_t start = 0;
        while (!found && start <= searchPath.size()) {
            auto end = searchPath.find(':', start);
            if (end == std::string::npos) end = searchPath.size();
            fs::path folder = searchPath.substr(start, end - start);
            start = end + 1;
            // Empty and relative entries name the working folder of the moment: not a fixed place.
            if (folder.empty() || folder.is_relative()) continue;
            auto candidate = folder / installedName;
            if (::access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate)) found = candidate;
        }
        std::error_code ec;
        if (!found || !fs::equivalent(*found, executableDirectory / bundledName, ec)) return false;
    }
    return true;
}

int run(const fs::path& executableDirectory, const fs::path& binDir, const fs::path& record) {
    Json installed = Json::object();
    if (auto text = files::read(record)) {
        auto parsed = Json::parse(*text, nullptr, false);
        if (parsed.is_object()) installed = parsed;
    }
    std::error_code ec;
    fs::create_directories(binDir, ec);
    int count = 0;
    bool recordChanged = false;
    for (const auto& [bundledName, installedName] : pairs) {
        auto from = executableDirectory / bundledName;
        auto to = binDir / installedName;
        auto ours = sha256Hex(from);
        if (!ours) continue;
        auto theirs = fs::exists(to, ec) ? sha256Hex(to) : std::nullopt;
        bool present = fs::exists(to, ec) || fs::is_symlink(to, ec);
        if (present && theirs == ours) {
            if (installed.value(to.string(), "") != *ours) {
                installed[to.string()] = *ours;
                recordChanged = true;
            }
            continue;
        }
        if (present) {
            // Only a copy we put there may be replaced; anything else is the user's.
            auto it = installed.find(to.string());
            bool isOurCopy = !fs::is_symlink(to, ec) && theirs && it != installed.end() && it->is_string() &&
                             it->get<std::string>() == *theirs;
            if (!isOurCopy) {
                log::info("MCPBootstrap", "leaving " + to.string() + " alone: it is not a copy this application installed");
                continue;
            }
        }
        auto result = MCPBinaryBootstrap::install(from.string(), to.string());
        if (!result) {
            log::info("MCPBinaryBootstrap", "failed to install " + to.string() + ": " + result.error());
            continue;
        }
        installed[to.string()] = *ours;
        recordChanged = true;
        ++count;
    }
    if (recordChanged) {
        fs::create_directories(record.parent_path(), ec);
        (void)files::writeAtomically(record, installed.dump(2) + "\n");
    }
    if (count > 0)
        log::info("MCPBootstrap", "provisioned " + std::to_string(count) + " automation binaries into " + binDir.string());
    return count;
}

void run() {
    auto exeDir = paths::executableDirectory();
    if (!runsFromInstallation(exeDir)) return;
    if (reachableOnPath(exeDir, paths::environment("PATH"))) return;
    run(exeDir, paths::home() / ".local/bin", AppPaths::sharedRoot() / "installed-tools.json");
}

}  // namespace kestrune::MCPBootstrap
