#pragma once
// A status for panes whose agent never reports through a hook: every 2 s (10 s while the
// application is inactive) it learns from the daemon which panes have a live process (asking
// only after the daemon said they changed), recognises the
// agent program below each from the process tree, reads the last 15 screen lines and classifies
// them with that agent's detection rule. Blocked is reported at once, other states after two
// equal readings in a row. A hook-covered pane's screen is a second source for what its program
// does not report (a turn's start, an approval shown only on screen, an interrupted or failed
// turn): an asking screen makes it blocked (once the user answered a question, only one that
// stands unchanged at two readings: the program redraws as it takes the answer), work seen on
// it (a busy screen that changed at each of two readings since its hooks last reported) running.
// A running pane, covered or not, whose busy line is gone and whose prompt has stood unchanged
// for a second is idle: its turn ended
// without a word from the program (an interrupt, a failure); at once when an interrupt line has
// come since input set it to work (the user's Esc or "No" at a question). A working program redraws its busy
// line many times a second, so a screen caught between two redraws never stands that long. The
// screens of running panes are read four times a second for it, so such a turn ends within two
// seconds of its screen. A report from the hooks starts every count afresh, so it wins when it
// comes. The daemon call and the process walk run on a worker thread, one poll at a time; the
// screen is read on the GUI thread, which hears of a poll only when it has screens to read or
// something changed. With no screen to read (idle shells only) the worker polls on by itself
// until something changes, and the GUI thread's timer rests: an idle window is not woken. The processes below a pane are looked at again only when
// they changed (a cheap mark of its subtree), so an idle shell costs one read per poll; a
// recognised pane whose agent program has left (a shell after the agent in it exited, as two
// walks in a row find) is forgotten and, whatever it read, idle.
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Agents/AgentDetectionRules.h"
#include "Platform/ProcessTree.h"
#include "Workspace/AgentPane.h"

namespace kestrune {

class TerminalHost;

class ScreenStatusInference : public QObject {
    Q_OBJECT
public:
    struct PanePID {
        std::string paneID;
        int32_t pid = 0;
        bool operator==(const PanePID&) const = default;
    };
    static constexpr int screenLines = 15;
    static constexpr int inactiveTickDivisor = 5;

    // With the built-in rules and the user's agent-rules.json.
    static ScreenStatusInference& shared();
    explicit ScreenStatusInference(AgentDetectionCatalog catalog, QObject* parent = nullptr);
    ~ScreenStatusInference() override;

    // Injection points. panePIDs, treeMark and commandBasenames run on a worker thread.
    std::function<std::vector<PanePID>()> panePIDs;
    // What the names below a process depend on; the names are read again only when it changes.
    std::function<ProcessTree::TreeMark(int32_t pid)> treeMark;
    std::function<std::set<std::string>(int32_t pid)> commandBasenames;
    std::function<std::optional<std::string>(const std::string& paneID)> screenTail;
    // The pane's whole screen, for how a turn ended: that line may stand well above the prompt.
    std::function<std::optional<std::string>(const std::string& paneID)> screenText;
    std::function<bool(const std::string& paneID)> isHookCovered;
    // A count that moves at every status the pane's hooks report.
    std::function<uint64_t(const std::string& paneID)> hookReports;
    // The pane's status as the window holds it; none when the pane is unknown.
    std::function<std::optional<AgentPane::Status>(const std::string& paneID)> paneStatus;
    std::function<void(const std::string& paneID, AgentPane::Status status)> emit;
    std::function<bool()> isActive;
    std::function<std::chrono::steady_clock::time_point()> clock = [] { return std::chrono::steady_clock::now(); };
    // The agent panes of remote workspaces: their programs run on another machine, out of reach
    // of the process walk, so the pane's kind names the rule. Their own reports come through
    // the host's status stream, so their screens are read as a hook-covered pane's are.
    struct RemotePane {
        std::string paneID;
        std::string ruleID;
        bool operator==(const RemotePane&) const = default;
    };
    std::function<std::vector<RemotePane>()> remotePanes;

    // Where the default screen reader finds a pane's host; the window that owns the hosts sets it.
    static std::function<TerminalHost*(const std::string& paneID)>& hostLookup();

    std::chrono::milliseconds interval{2000};
    // How often the screens of running panes are read for a turn that ended unannounced.
    std::chrono::milliseconds quickInterval{250};
    void start();
    bool isStarted() const { return timer_.isActive() || quiet_.load(); }
    bool isReadingQuickly() const { return quick_.isActive(); }
    // One pass on the calling thread, no activity gate, no in-flight flag.
    void poll();
    // `answering`: the input answered the question the pane was blocked at.
    void relatch(const std::string& paneID, AgentPane::Status status, bool answering = false);
    // Whether a question the user answered is all the pane's screen still asks: no other has been
    // drawn since. False when the screen cannot be read, or no answer is pending.
    bool answeredQuestionStands(const std::string& paneID) const;
    std::optional<std::string> inferredAgentName(const std::string& paneID) const;
    // How the turn on a recognised pane's screen ended, as its rule reads the screen now.
    std::optional<TurnEnding> turnEnding(const std::string& paneID) const;
    // Whether a recognised pane's screen shows its program asking the user now.
    bool asksNow(const std::string& paneID) const;
    // Whether the pane is blocked at a question its screen showed while no turn was at work: an
    // answer to it starts no turn, and the pane reads what it read before once it is gone.
    bool asksOutsideTurn(const std::string& paneID) const;
    // For views: the recognised agent's name, empty when none (recognitionChanged tells when).
    Q_INVOKABLE QString agentName(const QString& paneID) const {
        return QString::fromStdString(inferredAgentName(paneID.toStdString()).value_or(""));
    }

    // The window's workspaces changed: remote agent panes may have come, whose screens are read
    // at every poll, so a worker polling by itself hands the polls back to the timer.
    void remotePanesMayHaveChanged();
    // The worker polls by itself, the timer resting.
    bool isPollingQuietly() const { return quiet_.load(); }

    bool pollInFlight() const { return pollInFlight_.load(); }
    // Polls of the timer that have ended, whether or not the GUI thread heard of them.
    int passes() const { return passes_.load(); }
    int inactiveSkips() const { return inactiveSkips_; }
    // The timer step, public so tests can drive it without waiting.
    void tick();
    // The quick step: the screens of the recognised panes that read running, on the GUI thread.
    void quickPass();
    std::set<std::string> recognizedPanes() const;
    static constexpr int processDepth = 6;
    // Changed busy readings in a row that show a hook-covered pane at work.
    static constexpr int workReadings = 2;
    // How long a running pane's prompt must stand unchanged, busy line gone, to end its turn
    // once it was seen at work; and when it never was (a program slow to take the turn up, or
    // one that failed at once), how long before the prompt alone ends it.
    static constexpr std::chrono::milliseconds settleTime{1000};
    static constexpr std::chrono::milliseconds unseenSettleTime{4000};
    // A program whose hooks tell a turn's start (claude's, opencode's) that has told nothing since
    // the input: on a busy machine it can take longer than that to take the turn up, so its
    // prompt alone ends the turn only after this much longer wait (a Return it never took).
    static constexpr std::chrono::milliseconds untoldSettleTime{30000};

Q_SIGNALS:
    // A pass ended (after its statuses went out). A poll that found no recognised or remote
    // pane and nothing changed below the others ends without it.
    void pollFinished();
    void recognitionChanged(const QString& paneID);

private:
    // The subtree of an unrecognised pane when its names were last read: its root and mark.
    struct Scanned {
        int32_t pid = 0;
        ProcessTree::TreeMark mark;
        bool operator==(const Scanned&) const = default;
    };
    using ScannedMap = std::map<std::string, Scanned>;
    struct Reading {
        std::vector<PanePID> panes;
        std::map<std::string, std::set<std::string>> basenames;
        ScannedMap scanned;
    };
    // Lists the panes and reads the names below each pane whose subtree changed.
    static Reading read(const std::function<std::vector<PanePID>()>& listPanes,
                        const std::function<ProcessTree::TreeMark(int32_t)>& markOf,
                        const std::function<std::set<std::string>(int32_t)>& basenamesOf, const ScannedMap& scanned);
    void apply(Reading reading);
    void classify(const std::vector<PanePID>& panes, const std::map<std::string, std::set<std::string>>& basenames);
    void classifyRemote(const std::vector<RemotePane>& remote);
    // Whether the pane's program reports its own statuses, so that its screen is the second source.
    bool reportsItself(const std::string& paneID) const { return isHookCovered(paneID) || remote_.count(paneID) > 0; }
    // A hook-covered pane's reading, as the second source after its hooks; `quick` readings
    // come between polls and only end or block a running turn.
    void followCovered(const std::string& paneID, const std::string& screen, std::optional<AgentPane::Status> reading,
                       bool quick);
    struct WorkWatch {
        std::optional<std::string> screen;
        // The screen that stood when input answered the pane: a question still on it is the
        // one just answered, until the program redraws.
        std::optional<std::string> answered;
        // Input answered a question and the program has asked nothing new since: a report of
        // the answered question that arrives late is no new question.
        bool answerPending = false;
        // A question read since the answer, told once it has stood unchanged for settleTime:
        // a program slow to take the answer may hold a screen half redrawn, the answered
        // question still in it, over several readings.
        std::optional<std::string> askedSinceAnswer;
        std::chrono::steady_clock::time_point askedSinceAnswerAt;
        uint64_t reports = 0;
        int streak = 0;
        // The prompt screen of a running pane and since when it has stood unchanged.
        std::optional<std::string> resting;
        std::chrono::steady_clock::time_point restingSince;
        // The running pane's screen has shown work since it last became running.
        bool sawWork = false;
        // The interrupt lines the screen held when input last set the pane to work: one more
        // under a prompt is the user's own stop (Esc or "No" at a question), so the turn has
        // ended as soon as the prompt is back.
        std::optional<size_t> interruptionsAtInput;
        // The hook report count when input last set the pane to work.
        std::optional<uint64_t> reportsAtInput;
        // That input sent a prompt, not an answer to a question (a first-run picker is no turn).
        bool prompted = false;
        // What the pane read before a question its screen showed while no turn was at work.
        std::optional<AgentPane::Status> outsideTurn;
    };
    // True once a running pane's prompt has stood unchanged for settleTime.
    bool settled(WorkWatch& watch, const std::string& screen, std::optional<AgentPane::Status> reading,
                 std::optional<AgentPane::Status> now, const std::string& paneID = {});
    // A claude or opencode pane set to work by input whose hooks have reported nothing since:
    // covered by its hooks, or sent a prompt before their first report.
    bool untold(const std::string& paneID, const WorkWatch& watch) const;
    // The pane's whole screen holds more interrupt lines than when input last set it to work.
    bool interruptedSinceInput(const std::string& paneID, const WorkWatch& watch) const;
    // The interrupt lines on the pane's whole screen; none when it has no screen or rule.
    std::optional<size_t> interruptionsShown(const std::string& paneID) const;
    // A recognised pane whose names were read again: forgotten when its agent has left.
    bool keepsAgent(const std::string& paneID, const std::set<std::string>& names);
    void forget(const std::string& paneID);
    // Runs the quick readings while any pane is recognised.
    void followRecognized();
    // On the worker, between quiet polls: false when they are to end (a stop, or the GUI thread
    // takes the polls back).
    bool waitForQuietPoll(uint64_t run);
    void endQuietPolls();
    void resumeTimer();
    void setActive(bool active);

    AgentDetectionCatalog catalog_;
    std::map<std::string, std::unique_ptr<AgentScreenClassifier>> classifiers_;
    std::map<std::string, AgentDetectionRule> recognizedRules_;
    std::map<std::string, InferenceDebouncer> debouncers_;
    std::map<std::string, WorkWatch> work_;
    std::set<std::string> remote_;  // recognised by their kind, not inferred
    std::set<std::string> missedOnce_;  // recognised panes whose last walk did not find their program
    // Shared with the poll in flight, never changed in place.
    std::shared_ptr<const ScannedMap> scanned_ = std::make_shared<const ScannedMap>();
    // The panes of the last reading the GUI thread took.
    std::shared_ptr<const std::vector<PanePID>> handedPanes_ = std::make_shared<const std::vector<PanePID>>();
    QTimer timer_;
    QTimer quick_;
    int inactiveSkips_ = 0;
    std::atomic<bool> pollInFlight_ = false;
    std::atomic<int> passes_ = 0;
    std::atomic<bool> quiet_ = false;
    std::atomic<bool> active_ = true;  // as isActive() said last, for the worker's quiet polls
    std::mutex quietLock_;
    std::condition_variable quietWake_;
    // Which run of quiet polls is current; changed under quietLock_, so a worker still waiting
    // in an ended run leaves, and a hand-back of an ended run resumes no timer.
    std::atomic<uint64_t> quietRun_ = 0;
    bool stopping_ = false;  // under quietLock_
    QThreadPool pool_;
};

}  // namespace kestrune
