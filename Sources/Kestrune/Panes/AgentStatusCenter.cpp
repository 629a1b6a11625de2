#include "Panes/AgentStatusCenter.h"

#include "Panes/TurnEndings.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QMetaObject>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <unordered_set>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Agents/AgentSessionReport.h"
#include "Agents/AgentStatusArtifacts.h"
#include "Agents/AgentStatusFile.h"
#include "Agents/ClaudeHooksSettings.h"
#include "Agents/OpencodePlugin.h"
#include "Memory/MemoryServerConfig.h"
#include "Memory/OpencodeConfigMerge.h"
#include "Panes/PaneTerminalView.h"
#include "Panes/TerminalHost.h"
#include "Support/AppPaths.h"
#include "Support/AtomicFile.h"
#include "Support/JSON.h"
#include "Support/Unicode.h"
#include "Support/Log.h"
#include "Support/Paths.h"
#include "Support/UUID.h"
#include "Themes/PreferenceStores.h"
#include "Workspace/ShellQuoting.h"

namespace kestrune {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view component = "AgentStatusCenter";

fs::path defaultOpencodeConfig(const fs::path& pluginURL) {
    return pluginURL.parent_path().parent_path() / "opencode.json";
}

// The instance root and the status folder hold what agents report and the hook files: only the
// user may list or write them.
bool createPrivateFolder(const fs::path& folder) { return files::makePrivateFolder(folder); }

// A file's inode and modification time in nanoseconds; zeros when it cannot be read.
std::pair<uint64_t, int64_t> fileStamp(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return {0, 0};
    return {uint64_t(st.st_ino), int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

}  // namespace

bool AgentVerbosity::quiet() { return storedQuietAgents(); }

AgentStatusCenter::AgentStatusCenter(fs::path rootDirectory, fs::path memoryConfigURL, fs::path opencodePluginURL,
                                     std::optional<fs::path> opencodeConfigURL)
    : statusDirectory(AgentStatusArtifacts::statusDirectory(rootDirectory)),
      sessionDirectory(AgentStatusArtifacts::sessionDirectory(rootDirectory)),
      hooksSettingsURL(AgentStatusArtifacts::hooksSettingsURL(rootDirectory)),
      chatHooksSettingsURL(AgentStatusArtifacts::chatHooksSettingsURL(rootDirectory)),
      codexNotifyURL(AgentStatusArtifacts::codexNotifyURL(rootDirectory)),
      opencodePluginURL(opencodePluginURL),
      opencodeConfigURL(opencodeConfigURL ? *opencodeConfigURL : defaultOpencodeConfig(opencodePluginURL)),
      commandShimDirectory(AgentStatusArtifacts::commandShimDirectory(rootDirectory)),
      memoryConfigURL(std::move(memoryConfigURL)),
      root_(std::move(rootDirectory)) {}

AgentStatusCenter::~AgentStatusCenter() { stop(); }

AgentStatusCenter& AgentStatusCenter::shared() {
    static auto* center = new AgentStatusCenter(AppPaths::instanceRoot(), AppPaths::sharedRoot() / "memory-server.json",
                                                OpencodePlugin::userPluginURL());
    return *center;
}

std::function<void(const QString&, bool)>& AgentStatusCenter::onInput() { return PaneTerminalView::inputHook(); }

Result<void, std::string> AgentStatusCenter::mergeOpencodeConfig(const fs::path& opencodeConfigURL,
                                                                 const fs::path& memoryConfigURL) {
    auto config = MemoryServerConfig::load(memoryConfigURL);
    if (!config) return unexpected(std::string("no memory-server configuration"));
    // opencode starts our bridge, which reads the server's port and token at each request: the
    // file names neither, so no address in it goes stale when the server moves.
    auto bridge = MemoryMCPConfig::localBridge(memoryConfigURL);
    if (!bridge) return unexpected(std::string("kestrune-mcp is not installed"));
    if (!files::makePrivateFolder(opencodeConfigURL.parent_path()))
        return unexpected("cannot create " + opencodeConfigURL.parent_path().string());
    std::optional<std::string> existing = files::read(opencodeConfigURL);
    std::vector<std::string> command{bridge->program};
    for (auto& word : bridge->arguments()) command.push_back(word);
    auto merged = OpencodeConfigMerge::merged(existing, command);
    if (!merged) return unexpected(opencodeConfigURL.string() + " is not valid JSON (" + merged.error() + ")");
    if (auto written = files::writeAtomically(opencodeConfigURL, *merged, mode_t(0600)); !written)
        return unexpected(written.error().message);
    return {};
}

Result<void, std::string> AgentStatusCenter::installOpencode() {
    std::error_code ec;
    // An earlier release's plugin is brought up to date; one the user changed is theirs.
    auto earlier = fs::exists(opencodePluginURL, ec) ? files::read(opencodePluginURL) : std::nullopt;
    if (!fs::exists(opencodePluginURL, ec) || (earlier && OpencodePlugin::isEarlierBody(*earlier))) {
        // Made private before the plugin's write would make its folders readable by everyone.
        if (!files::makePrivateFolder(opencodeConfigURL.parent_path()) ||
            !files::createDirectories(opencodePluginURL.parent_path(), 0700))
            return unexpected("cannot create " + opencodePluginURL.parent_path().string());
        if (auto written = files::writeAtomically(opencodePluginURL, OpencodePlugin::body); !written)
            return unexpected(written.error().message);
    }
    if (MemoryServerConfig::load(memoryConfigURL)) {
        // The user's own file: when it does not read as JSON it is theirs to fix, and hook
        // statuses keep working meanwhile.
        if (auto merged = mergeOpencodeConfig(opencodeConfigURL, memoryConfigURL); !merged)
            log::error(component, "opencode configuration left unchanged: " + merged.error());
    }
    return {};
}

Result<void, std::string> AgentStatusCenter::start() {
    if (isWatching()) return {};
    if (!createPrivateFolder(root_) || !files::createDirectories(statusDirectory, 0700))
        return unexpected("cannot create " + statusDirectory.string());
    if (auto provisioned = AgentStatusArtifacts::provision(root_, AgentVerbosity::quiet()); !provisioned)
        return unexpected(provisioned.error().message);
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return unexpected("cannot watch " + statusDirectory.string() + ": " + std::strerror(errno));
    // Every writer closes its file (`printf WORD > file`) or renames one in: its creation alone
    // is no status yet.
    if (::inotify_add_watch(fd, statusDirectory.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
        int err = errno;
        ::close(fd);
        return unexpected("cannot watch " + statusDirectory.string() + ": " + std::strerror(err));
    }
    // Session reports are only ever moved in whole.
    int sessionsWatch = ::inotify_add_watch(fd, sessionDirectory.c_str(), IN_MOVED_TO);
    if (sessionsWatch < 0) {
        int err = errno;
        ::close(fd);
        return unexpected("cannot watch " + sessionDirectory.string() + ": " + std::strerror(err));
    }
    int stopFD = ::eventfd(0, EFD_CLOEXEC);
    if (stopFD < 0) {
        int err = errno;
        ::close(fd);
        return unexpected("cannot watch " + statusDirectory.string() + ": " + std::strerror(err));
    }
    inotifyFD_ = fd;
    stopFD_ = stopFD;
    watcher_ = std::thread([this, fd, stopFD, sessionsWatch] { watch(fd, stopFD, sessionsWatch); });
    deliverSessionReports(collectSessionReports(sessionDirectory, std::nullopt));
    drainStatusFiles();
    return {};
}

void AgentStatusCenter::stop() {
    if (watcher_.joinable()) {
        const uint64_t one = 1;
        (void)!::write(stopFD_, &one, sizeof one);
        watcher_.join();
    }
    if (inotifyFD_ >= 0) ::close(inotifyFD_);
    if (stopFD_ >= 0) ::close(stopFD_);
    inotifyFD_ = stopFD_ = -1;
}

void AgentStatusCenter::watch(int inotifyFD, int stopFD, int sessionsWatch) {
    using Clock = std::chrono::steady_clock;
    const fs::path folder = statusDirectory, sessionFolder = sessionDirectory;
    pollfd fds[2] = {{inotifyFD, POLLIN, 0}, {stopFD, POLLIN, 0}};
    auto handedOver = Clock::now() - handOverInterval;
    // Files read while watching, as each was read. They stay until the watch stops: a path
    // removed while its agent may be writing it again could take the new word with it, and an
    // agent that reports often rewrites its one file anyway.
    std::map<std::string, std::pair<uint64_t, int64_t>> kept;
    auto removeKept = [&] {
        // A file with an event still queued was written after its read (within the clock's
        // grain, perhaps): it stays for the next start to read.
        alignas(inotify_event) char buffer[8192];
        for (ssize_t n; (n = ::read(inotifyFD, buffer, sizeof buffer)) > 0;)
            for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->wd != sessionsWatch && event->len > 0) kept.erase(event->name);
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        for (const auto& [name, file] : kept) (void)removeIfUnchanged(folder / name, file);
        kept.clear();
    };
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            log::error(component, std::string("status folder no longer watched: ") + std::strerror(errno));
            removeKept();
            return;
        }
        if (fds[1].revents) {
            removeKept();
            return;
        }
        // After a quiet spell at once; in a burst what comes during the wait joins one batch, so
        // the GUI thread is woken once per interval, not once per word.
        if (auto wait = handedOver + handOverInterval - Clock::now(); wait > Clock::duration::zero()) {
            pollfd stop{stopFD, POLLIN, 0};
            if (::poll(&stop, 1, int(std::chrono::ceil<std::chrono::milliseconds>(wait).count())) > 0) {
                removeKept();
                return;
            }
        }
        // Everything queued so far is one batch: a burst is read once per file.
        std::vector<std::string> names, sessionNames;
        std::unordered_set<std::string> named, sessionNamed;
        bool overflowed = false;
        alignas(inotify_event) char buffer[8192];
        for (ssize_t n; (n = ::read(inotifyFD, buffer, sizeof buffer)) > 0;)
            for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->mask & IN_Q_OVERFLOW) overflowed = true;
                else if (event->wd == sessionsWatch) {
                    if (event->len > 0 && sessionNamed.insert(event->name).second) sessionNames.emplace_back(event->name);
                } else if (event->len > 0 && named.insert(event->name).second)
                    names.emplace_back(event->name);
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        std::vector<Report> reports;
        std::vector<SessionReport> sessions;
        try {
            // Events were lost: every file there is read, but for those already read as they are.
            sessions = collectSessionReports(sessionFolder, overflowed ? std::nullopt : std::optional(sessionNames));
            if (overflowed) {
                names.clear();
                std::error_code ec;
                for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
                    std::string name = it->path().filename().string();
                    auto read = kept.find(name);
                    if (read == kept.end() || fileStamp(folder / name) != read->second) names.push_back(std::move(name));
                }
            }
            reports = collectStatusFiles(folder, names, false);
        } catch (const std::exception& e) {
            log::error(component, std::string("status files not read: ") + e.what());
        }
        for (const auto& report : reports) kept[report.paneID] = report.file;
        if (reports.empty() && sessions.empty()) continue;
        handedOver = Clock::now();
        // Delivered even after a stop: the files may be gone, so the statuses must not be. A
        // turn's end finds the session its report named.
        QMetaObject::invokeMethod(this, [this, sessions = std::move(sessions), reports = std::move(reports)] {
            deliverSessionReports(sessions);
            deliver(reports);
        }, Qt::QueuedConnection);
    }
}

std::vector<AgentStatusCenter::Report> AgentStatusCenter::collectStatusFiles(const fs::path& statusDirectory) {
    std::error_code ec;
    fs::directory_iterator it(statusDirectory, ec);
    if (ec) return {};
    std::vector<std::string> names;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        names.push_back(it->path().filename().string());
    }
    return collectStatusFiles(statusDirectory, names);
}

std::vector<AgentStatusCenter::Report> AgentStatusCenter::collectStatusFiles(const fs::path& statusDirectory,
                                                                             const std::vector<std::string>& names,
                                                                             bool remove) {
    std::vector<Report> reports;
    for (const auto& name : names) {
        if (name.empty() || name.front() == '.' || name.find('/') != std::string::npos) continue;
        const fs::path path = statusDirectory / name;
        std::optional<std::string> text = files::read(path, files::caps::word);
        if (!text || text->empty()) continue;  // read again at its next event
        // Its time is taken after the read: a file written again meanwhile reads as the newer.
        std::optional<std::chrono::system_clock::time_point> written;
        std::pair<uint64_t, int64_t> file{0, 0};
        if (struct stat st {}; ::stat(path.c_str(), &st) == 0) {
            written = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
            file = {uint64_t(st.st_ino), int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
        }
        if (remove) {
            std::error_code ec;
            fs::remove(path, ec);
        }
        auto report = AgentStatusFile::parseReport(*text);
        reports.push_back(report ? Report{name, report->status, report->token, written, file}
                                 : Report{name, std::nullopt, {}, written, file});
        if (report && report->status == AgentPane::Status::running) reports.back().retry = readTurnRetry(statusDirectory, name);
    }
    return reports;
}

bool AgentStatusCenter::removeIfUnchanged(const fs::path& file, std::pair<uint64_t, int64_t> read) {
    if (read.first == 0 || fileStamp(file) != read) return false;
    return ::unlink(file.c_str()) == 0;
}

std::string AgentStatusCenter::statusToken(const std::string& paneID) const {
    if (statusKey_.empty()) {
        const fs::path file = root_ / "status-key";
        auto isKey = [](const std::string& text) {
            return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
        };
        if (auto text = files::read(file, files::caps::word); text && isKey(*text)) {
            statusKey_ = *text;
        } else {
            std::string key;
            while (key.size() < 64)
                for (char c : uuid::make())
                    if (c != '-' && key.size() < 64) key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            statusKey_ = key;
            // Unwritten, it still names this run's panes; panes started now lose their reports
            // after a restart.
            if (!createPrivateFolder(root_)) log::error(component, "cannot create " + root_.string());
            else if (auto written = files::writeAtomically(file, key, 0600); !written)
                log::error(component, "the status key was not kept: " + written.error().message);
        }
    }
    // Every report is checked against it: each pane's is derived once.
    std::lock_guard lock(tokensMutex_);
    if (auto known = tokens_.find(paneID); known != tokens_.end()) return known->second;
    QByteArray mac = QMessageAuthenticationCode::hash(QByteArray::fromStdString(paneID), QByteArray::fromStdString(statusKey_),
                                                      QCryptographicHash::Sha256);
    return tokens_.emplace(paneID, mac.toHex().left(32).toStdString()).first->second;
}

bool AgentStatusCenter::acceptsToken(const std::string& paneID, const std::string& token, std::string_view what) const {
    const std::string expected = statusToken(paneID);
    // Compared in full whatever differs, so the time taken tells nothing of the token.
    unsigned char differs = token.size() != expected.size();
    for (size_t i = 0; i < expected.size(); ++i)
        differs |= static_cast<unsigned char>(expected[i] ^ (i < token.size() ? token[i] : 0));
    if (differs)
        log::info(component, "dropped a " + std::string(what) + " for pane " + paneID +
                                 (token.empty() ? ": it carries no pane token" : ": it carries another pane's token"));
    return !differs;
}

void AgentStatusCenter::deliver(const std::vector<Report>& reports) {
    for (const Report& report : reports) {
        const auto& [paneID, status, token, written] = std::tie(report.paneID, report.status, report.token, report.written);
        if (!status || !acceptsToken(paneID, token)) continue;
        // Two reports of one turn's end (a hook's and notify's) can be read after the next turn
        // was submitted; a question's after it was answered. What the input started stands.
        if (auto input = inputAt_.find(paneID); written && input != inputAt_.end() && *written < input->second &&
                                                 *status != AgentPane::Status::running) {
            hookCoveredPanes_.insert(paneID);
            log::info(component, "dropped a status report for pane " + paneID + " written before the input that followed it");
            continue;
        }
        if (auto taken = takenAt_.find(paneID); written && taken != takenAt_.end() && *written <= taken->second) {
            log::info(component, "dropped a status report for pane " + paneID + " left from before its saved status");
            continue;
        }
        hookCoveredPanes_.insert(paneID);
        ++hookReports_[paneID];
        // A turn goes on: its program may be waiting out a retry, as its note beside the word says.
        TurnRetries::shared().set(paneID, *status != AgentPane::Status::running ? std::nullopt
                                          : report.retry                        ? *report.retry
                                                                                : turnRetry(paneID));
        if (onStatus) onStatus(paneID, *status);
        Q_EMIT statusReported(QString::fromStdString(paneID), QString::fromStdString(std::string(wireName(*status))));
    }
}

std::vector<AgentStatusCenter::SessionReport> AgentStatusCenter::collectSessionReports(
    const fs::path& sessionDirectory, const std::optional<std::vector<std::string>>& names) {
    std::vector<std::string> all;
    if (!names) {
        std::error_code ec;
        for (fs::directory_iterator it(sessionDirectory, ec), end; !ec && it != end; it.increment(ec))
            all.push_back(it->path().filename().string());
    }
    std::vector<SessionReport> reports;
    for (const auto& name : names ? *names : all) {
        if (name.empty() || name.front() == '.' || name.find('/') != std::string::npos) continue;
        const fs::path path = sessionDirectory / name;
        std::optional<std::string> text = files::read(path, files::caps::document);
        std::error_code ec;
        fs::remove(path, ec);
        // A report too long to read names no session we could use.
        if (text) reports.emplace_back(name, std::move(*text));
    }
    return reports;
}

void AgentStatusCenter::deliverSessionReports(const std::vector<SessionReport>& reports) {
    for (const auto& [paneID, text] : reports) {
        auto filed = AgentSessionReport::parseFiled(text);
        if (!acceptsToken(paneID, filed.token, "session report")) continue;
        if (onSessionReport) onSessionReport(paneID, filed.report);
    }
}

void AgentStatusCenter::drainStatusFiles() { deliver(collectStatusFiles(statusDirectory)); }

namespace {
// The hook's event: its last message is the error the program showed.
std::string failureText(const std::string& text) {
    if (auto event = parseJSON(text); event && event->is_object())
        for (const char* key : {"last_assistant_message", "error"})
            if (auto it = event->find(key); it != event->end() && it->is_string() && !unicode::trimmed(it->get<std::string>()).empty())
                return unicode::trimmed(it->get<std::string>());
    return {};
}
}  // namespace

std::optional<std::string> AgentStatusCenter::takeTurnFailure(const std::string& paneID) const {
    if (paneID.empty() || paneID.find('/') != std::string::npos) return std::nullopt;
    if (auto held = heldFailures_.find(paneID); held != heldFailures_.end()) {
        std::string failure = failureText(held->second);
        heldFailures_.erase(held);
        return failure;
    }
    const fs::path path = statusDirectory / ClaudeHooksSettings::failureNoteName(paneID);
    std::optional<std::string> text = files::read(path, 65536);
    if (!text) return std::nullopt;
    std::error_code ec;
    fs::remove(path, ec);
    return failureText(*text);
}

void AgentStatusCenter::holdNotes(const std::string& paneID, AgentPane::Status status,
                                  const std::optional<std::string>& retry, const std::optional<std::string>& failure) {
    TurnRetries::shared().set(paneID, status == AgentPane::Status::running && retry ? TurnRetries::parseNote(*retry) : std::nullopt);
    if (failure) heldFailures_[paneID] = *failure;
}

std::optional<TurnRetries::Retry> AgentStatusCenter::turnRetry(const std::string& paneID) const {
    return readTurnRetry(statusDirectory, paneID);
}

std::optional<TurnRetries::Retry> AgentStatusCenter::readTurnRetry(const fs::path& statusDirectory, const std::string& paneID) {
    if (paneID.empty() || paneID.find('/') != std::string::npos) return std::nullopt;
    const fs::path path = statusDirectory / ("." + paneID + ".retry");
    // Mostly there is none: a failed read would spell out its error for nothing.
    if (struct stat st {}; ::stat(path.c_str(), &st) != 0) return std::nullopt;
    std::optional<std::string> text = files::read(path, 65536);
    return text ? TurnRetries::parseNote(*text) : std::nullopt;
}

AgentStatusCenter::Environment AgentStatusCenter::environment(const std::string& paneID,
                                                              const std::optional<std::string>& paneName,
                                                              const std::optional<std::string>& tabID,
                                                              bool includeCommandShims) const {
    Environment env{{"KESTRUNE_PANE_ID", paneID},
                    {AgentStatusFile::tokenVariable, statusToken(paneID)},
                    {"KESTRUNE_STATUS_DIR", statusDirectory.string()},
                    {"KESTRUNE_SESSION_DIR", sessionDirectory.string()},
                    {"KESTRUNE_ROOT", AppPaths::instanceRoot().string()}};
    if (paneName && !paneName->empty()) env["KESTRUNE_PANE_NAME"] = *paneName;
    if (!includeCommandShims) return env;
    const char* path = std::getenv("PATH");
    env["PATH"] = commandShimDirectory.string() + ":" + (path ? std::string(path) : "/usr/bin:/bin:/usr/sbin:/sbin");
    env["KESTRUNE_CLAUDE_SETTINGS"] = hooksSettingsURL.string();
    env["KESTRUNE_CODEX_NOTIFY"] = codexNotifyURL.string();
    env["KESTRUNE_MEMORY_CONFIG"] = memoryConfigURL.string();
    if (AgentVerbosity::quiet()) env["KESTRUNE_QUIET_AGENTS"] = "1";
    if (tabID) env["KESTRUNE_TAB_ID"] = *tabID;
    return env;
}

std::string AgentStatusCenter::shellExports(const std::string& paneID, const Environment& overrides) const {
    Environment env = environment(paneID, std::nullopt, std::nullopt, true);
    for (const auto& [k, v] : overrides) env[k] = v;
    // The search path is that of the shell running the line (the login shell's, which is how a
    // pane's terminal finds the user's agents) behind the shims, not this process's.
    const bool ownPath = !overrides.count("PATH");
    // The token stays off the command line, which every user may read: the line reads it from a
    // file only this user may.
    std::string token = env[AgentStatusFile::tokenVariable];
    env.erase(AgentStatusFile::tokenVariable);
    std::string out;
    const fs::path tokens = root_ / "status-tokens";
    if (auto file = tokens / paneID; !paneID.empty() && paneID.find('/') == std::string::npos && paneID.front() != '.' &&
                                     files::createDirectories(tokens, 0700) && files::writeAtomically(file, token, 0600))
        out = std::string(AgentStatusFile::tokenVariable) + "=\"$(cat " + shellQuoted(file.string()) + ")\"";
    else
        log::error(component, "pane " + paneID + " is started without its status token");
    for (const auto& [k, v] : env) {  // std::map: keys ascending
        if (!out.empty()) out += " ";
        out += k + "=" + (k == "PATH" && ownPath ? shellQuoted(commandShimDirectory.string()) + ":\"$PATH\"" : shellQuoted(v));
    }
    return out;
}

}  // namespace kestrune
