#include "Agents/AgentStatusArtifacts.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Agents/AgentCommandShim.h"
#include "Agents/ApprovalHookScript.h"
#include "Agents/ClaudeHooksSettings.h"
#include "Agents/CodexHookScript.h"
#include "Agents/CodexNotifyScript.h"
#include "Agents/PaneShellStartup.h"
#include "Support/Paths.h"

namespace kestrune::AgentStatusArtifacts {

namespace fs = std::filesystem;

fs::path statusDirectory(const fs::path& root) { return root / "status"; }
fs::path sessionDirectory(const fs::path& root) { return root / "sessions"; }
fs::path hooksSettingsURL(const fs::path& root) { return root / "claude-hooks.json"; }
fs::path chatHooksSettingsURL(const fs::path& root) { return root / "claude-hooks-chat.json"; }
fs::path approvalHookURL(const fs::path& root) { return root / "approve.sh"; }
fs::path codexNotifyURL(const fs::path& root) { return root / "codex-notify.sh"; }
fs::path codexHookURL(const fs::path& root) { return root / "codex-hook.sh"; }
fs::path commandShimDirectory(const fs::path& root) { return root / "bin"; }
fs::path programDirectory(const fs::path& root) { return root / "programs"; }

const std::vector<std::string>& shimCommands() {
    static const std::vector<std::string> commands{"claude", "codex", "opencode", "kimi", "grok"};
    return commands;
}

namespace {

// Folders of ours are made private; the root, which may be any folder a socket was put in, is
// made private only when it is new.
Result<void, FileError> makeDirectory(const fs::path& dir, bool ours = true) {
    std::error_code ec;
    if (!(ours ? files::makePrivateFolder(dir) : files::createDirectories(dir, 0700))) return unexpected(FileError{"cannot create folder " + dir.string() + ": " + std::strerror(errno)});
    if (!fs::is_directory(dir, ec)) return unexpected(FileError{"cannot create folder " + dir.string() + ": not a folder"});
    return {};
}

// Whether the path already is this user's regular file with exactly these bytes and this mode:
// every start provisions, and an unchanged file is then neither rewritten nor synced to disk.
bool holds(const fs::path& path, std::string_view text, mode_t mode) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                (st.st_mode & 07777) == mode && st.st_size == off_t(text.size());
    std::string held;
    if (same) {
        held.resize(text.size() + 1);  // one more byte: a file that grew meanwhile reads longer
        size_t got = 0;
        while (got < held.size()) {
            ssize_t n = ::read(fd, held.data() + got, held.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += size_t(n);
        }
        same = got == text.size() && std::string_view(held.data(), got) == text;
    }
    ::close(fd);
    return same;
}

Result<void, FileError> writeFile(const fs::path& path, const std::string& text, mode_t mode) {
    if (holds(path, text, mode)) return {};
    return files::writeAtomically(path, text, mode);
}

// Scripts get 0700 on every provisioning, so a changed mode is repaired: they are this user's
// alone, as everything in the instance root.
Result<void, FileError> writeScript(const fs::path& path, const std::string& text) {
    if (holds(path, text, 0700)) return {};
    auto written = files::writeAtomically(path, text, mode_t(0700));
    if (!written) return written;
    if (::chmod(path.c_str(), 0700) != 0)
        return unexpected(FileError{"cannot set the mode of " + path.string() + ": " + std::strerror(errno)});
    return {};
}

}  // namespace

Result<std::vector<std::string>, FileError> provision(const fs::path& rootIn, bool quiet) {
    std::error_code ec;
    fs::path root = fs::absolute(rootIn, ec);
    if (ec) root = rootIn;
    std::vector<std::string> paths;
    if (auto r = makeDirectory(root, false); !r) return unexpected(r.error());
    if (auto r = makeDirectory(statusDirectory(root)); !r) return unexpected(r.error());
    if (auto r = makeDirectory(sessionDirectory(root)); !r) return unexpected(r.error());

    std::optional<FileError> failure;
    // Each step runs only while every earlier one succeeded.
    auto run = [&](const fs::path& path, const auto& write) {
        if (failure) return;
        Result<void, FileError> r = write();
        if (!r)
            failure = r.error();
        else
            paths.push_back(path.string());
    };
    const fs::path hooks = hooksSettingsURL(root), approve = approvalHookURL(root), chat = chatHooksSettingsURL(root),
                   notify = codexNotifyURL(root), codexHook = codexHookURL(root), bin = commandShimDirectory(root);
    run(hooks, [&] { return writeFile(hooks, ClaudeHooksSettings::settingsJSON(quiet, std::nullopt), 0600); });
    // The scripts hand their steps to the client beside the running program.
    const std::string client = (paths::executableDirectory() / "kestrune-cli").string();
    run(approve, [&] { return writeScript(approve, ApprovalHookScript::body(client)); });
    run(chat, [&] { return writeFile(chat, ClaudeHooksSettings::settingsJSON(quiet, approve.string()), 0600); });
    run(notify, [&] { return writeScript(notify, CodexNotifyScript::body); });
    run(codexHook, [&] { return writeScript(codexHook, CodexHookScript::body); });
    if (!failure)
        if (auto r = makeDirectory(bin); !r) failure = r.error();
    for (const auto& command : shimCommands()) {
        fs::path shim = bin / command;
        run(shim, [&] { return writeScript(shim, AgentCommandShim::body(command, client)); });
    }
    const fs::path bashrc = PaneShellStartup::bashURL(root), shrc = PaneShellStartup::shURL(root);
    run(bashrc, [&] { return writeFile(bashrc, PaneShellStartup::bashBody(bin), 0600); });
    run(shrc, [&] { return writeFile(shrc, PaneShellStartup::shBody(bin, shrc), 0600); });
    if (failure) return unexpected(*failure);
    return paths;
}

}  // namespace kestrune::AgentStatusArtifacts
