#pragma once
// The intake of the statuses agents report about themselves, and the environment that lets them
// report: agents write one status word into a file named by their pane id in the status folder;
// the centre watches the folder, reads and removes each file and hands the status on. It also
// provisions the status artefacts and builds every local pane's environment.
#include <QObject>
#include <QString>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "Panes/TurnEndings.h"
#include "Support/Result.h"
#include "Workspace/AgentPane.h"

namespace kestrune {

class AgentStatusCenter : public QObject {
    Q_OBJECT
public:
    using Environment = std::map<std::string, std::string>;

    AgentStatusCenter(std::filesystem::path rootDirectory, std::filesystem::path memoryConfigURL,
                      std::filesystem::path opencodePluginURL,
                      std::optional<std::filesystem::path> opencodeConfigURL = std::nullopt);
    ~AgentStatusCenter() override;
    // On the instance root, the shared memory-server file and the user's opencode folder.
    static AgentStatusCenter& shared();

    const std::filesystem::path statusDirectory;
    // Where hooks leave what an agent reports of its own session, one file per pane.
    const std::filesystem::path sessionDirectory;
    const std::filesystem::path hooksSettingsURL;
    const std::filesystem::path chatHooksSettingsURL;
    const std::filesystem::path codexNotifyURL;
    const std::filesystem::path opencodePluginURL;
    const std::filesystem::path opencodeConfigURL;
    const std::filesystem::path commandShimDirectory;
    const std::filesystem::path memoryConfigURL;
    const std::filesystem::path& rootDirectory() const { return root_; }

    std::function<void(const std::string& paneID, AgentPane::Status status)> onStatus;
    // A pane's program reported its session; `report` is what its hook handed over (claude's
    // hook input, codex's notify payload). Called before the statuses of the same batch.
    std::function<void(const std::string& paneID, const std::string& report)> onSessionReport;
    // Whoever sends input into a pane calls this; the terminal views call it through their hook.
    static std::function<void(const QString& paneID, bool submitted)>& onInput();

    // Provisions the artefacts and starts watching the status folder; a second call while
    // watching does nothing. Nothing of opencode's is written here.
    Result<void, std::string> start();
    // At an opencode launch, whichever PATH found the program: writes the status plugin when it is missing or as an earlier release
    // wrote it (one the user changed is left as it is) and merges the memory server's entry into opencode.json while one is configured.
    // A user opencode file that is not JSON is logged and left alone, and fails nothing.
    Result<void, std::string> installOpencode();
    bool hasOpencodePlugin() const {
        std::error_code ec;
        return std::filesystem::exists(opencodePluginURL, ec);
    }
    void stop();
    bool isWatching() const { return watcher_.joinable(); }

    const std::set<std::string>& hookCoveredPanes() const { return hookCoveredPanes_; }
    // How many statuses the pane's hooks have reported since the application started.
    uint64_t hookReports(const std::string& paneID) const {
        auto it = hookReports_.find(paneID);
        return it == hookReports_.end() ? 0 : it->second;
    }
    // Panes known to report through status files from before a restart.
    void restoreHookCoverage(const std::set<std::string>& paneIDs) { hookCoveredPanes_.insert(paneIDs.begin(), paneIDs.end()); }
    // When each pane took the status it had when the last run saved it: a word written before
    // then, left in the folder by a run that ended without clearing it, was heard already (or
    // was overtaken by what its screen showed) and is dropped.
    void restoreStatusTimes(const std::map<std::string, std::chrono::system_clock::time_point>& takenAt) {
        for (const auto& [paneID, at] : takenAt) takenAt_[paneID] = at;
    }
    Q_INVOKABLE bool isHookCovered(const QString& paneID) const {
        return hookCoveredPanes_.count(paneID.toStdString()) > 0;
    }

Q_SIGNALS:
    // A status file reported a status (after onStatus ran).
    void statusReported(const QString& paneID, const QString& status);

public:

    // The secret a pane's environment holds (AgentStatusFile::tokenVariable) and its status
    // reports carry: derived from the pane id with a key kept in the instance root, so panes
    // still running after a restart keep theirs. Another pane cannot name this one.
    std::string statusToken(const std::string& paneID) const;
    // True when `token` is the pane's; a mismatch is logged (never the token) as a dropped `what`.
    bool acceptsToken(const std::string& paneID, const std::string& token,
                      std::string_view what = "status report") const;

    Environment environment(const std::string& paneID, const std::optional<std::string>& paneName,
                            const std::optional<std::string>& tabID, bool includeCommandShims) const;
    std::string shellExports(const std::string& paneID, const Environment& overrides) const;

    // Puts the memory server's entry into the user's opencode configuration, written atomically
    // with mode 0600 since it holds the token. Fails (and changes nothing) when there is no
    // configuration or the existing file is not JSON.
    static Result<void, std::string> mergeOpencodeConfig(const std::filesystem::path& opencodeConfigURL,
                                                         const std::filesystem::path& memoryConfigURL);

    // The error text of the pane's last failed turn, as its program's failure hook kept it
    // beside the status file; the note is removed. Nothing when there is none.
    std::optional<std::string> takeTurnFailure(const std::string& paneID) const;
    // The retry the pane's program is waiting out, as its note beside the status file says
    // (opencode's plugin keeps one while it retries); left for the plugin to remove.
    std::optional<TurnRetries::Retry> turnRetry(const std::string& paneID) const;
    // A remote pane's notes, relayed by its host with the word they go with: the retry stands
    // while the word says the turn goes on, and the failure is taken as a local note is.
    void holdNotes(const std::string& paneID, AgentPane::Status status, const std::optional<std::string>& retry,
                   const std::optional<std::string>& failure);

    // Reads and removes every status file now and reports what they held.
    void drainStatusFiles();
    struct Report {
        std::string paneID;
        std::optional<AgentPane::Status> status;
        std::string token;
        // When the file was last written; none for reports that came another way.
        std::optional<std::chrono::system_clock::time_point> written = std::nullopt;
        // The file as it was read (inode and modification time in nanoseconds), so that it is
        // removed later only if nothing wrote it since.
        std::pair<uint64_t, int64_t> file{0, 0};
        // For a running report read from its file, the retry note beside it as it was then
        // (read with the word, off the GUI thread); none when it was not read.
        std::optional<std::optional<TurnRetries::Retry>> retry = std::nullopt;
    };
    // The user's input has just changed the pane's status (a turn submitted, a question
    // answered): a done or blocked its program wrote before that is older news, whenever it
    // is read, and is dropped.
    void inputChangedStatus(const std::string& paneID) { inputAt_[paneID] = std::chrono::system_clock::now(); }
    // The file work of a drain, safe off the GUI thread: each readable, non-empty file is
    // removed; its pane id comes back with the status and token it held (no status for an
    // unknown word).
    // Hidden files are a writer's temporary files, not yet a status: they are left alone.
    static std::vector<Report> collectStatusFiles(const std::filesystem::path& statusDirectory);
    // The same for the named files only, in the order given; with `remove` false each file is
    // left where it is (removeIfUnchanged removes it later).
    static std::vector<Report> collectStatusFiles(const std::filesystem::path& statusDirectory,
                                                  const std::vector<std::string>& names, bool remove = true);
    // Removes the file when it is still the one a report was read from; false when it was
    // written again since (or is gone).
    static bool removeIfUnchanged(const std::filesystem::path& file, std::pair<uint64_t, int64_t> read);
    // The GUI-thread part: hook coverage and the status callback, in file order, for the
    // reports that carry their pane's token.
    void deliver(const std::vector<Report>& reports);
    using SessionReport = std::pair<std::string, std::string>;
    // Session reports read and removed as status files are; hidden files are still being written.
    // Each is handed on without its token line, and only when that line holds the pane's token.
    static std::vector<SessionReport> collectSessionReports(const std::filesystem::path& sessionDirectory,
                                                            const std::optional<std::vector<std::string>>& names);
    void deliverSessionReports(const std::vector<SessionReport>& reports);

private:
    static std::optional<TurnRetries::Retry> readTurnRetry(const std::filesystem::path& statusDirectory,
                                                           const std::string& paneID);
    // The folder's events are read, and the files they name read and removed, on a thread of
    // the centre's own, which hands each batch of reports to the GUI thread.
    void watch(int inotifyFD, int stopFD, int sessionsWatch);
    // As often as the window shows statuses in a burst (its frame beat): a batch handed over
    // more often than that only wakes the GUI thread to wait for the beat.
    static constexpr std::chrono::milliseconds handOverInterval{60};
    std::thread watcher_;
    int inotifyFD_ = -1;
    int stopFD_ = -1;

    std::filesystem::path root_;
    mutable std::string statusKey_;  // read or made at first use
    mutable std::mutex tokensMutex_;
    mutable std::map<std::string, std::string> tokens_;  // by pane id, from statusKey_
    std::set<std::string> hookCoveredPanes_;
    std::map<std::string, uint64_t> hookReports_;
    std::map<std::string, std::chrono::system_clock::time_point> inputAt_;
    std::map<std::string, std::chrono::system_clock::time_point> takenAt_;
    // Failure notes remote hosts relayed, by pane, until their turn's end takes them.
    mutable std::map<std::string, std::string> heldFailures_;
};

// The agents' preference for quiet hooks.
namespace AgentVerbosity {
bool quiet();
}

}  // namespace kestrune
