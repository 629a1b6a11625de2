#pragma once
// The part of a terminal host other threads may use: the automation server's connection threads
// answer screen reads and typed text from it without waiting for the GUI thread, which may be
// busy drawing every pane's output. The host publishes its visible screen while readers want it
// (at most one drain turn behind the output it has parsed) and says when it takes input; the
// channel writes input on the host's own request queue, so it keeps its order with typed keys.
// Shared: a reader may hold it after the host is gone, and then it answers nothing.
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kestrune {

class DaemonPTYClient;
class DaemonControlConnection;
class HostRequestQueue;

class TerminalHostChannel {
public:
    using Screen = std::vector<std::string>;  // one text per visible row, trailing blanks trimmed
    // How long a read keeps the host publishing its screen after each drain turn.
    static constexpr std::chrono::seconds wantedFor{10};

    TerminalHostChannel(QString paneID, std::shared_ptr<HostRequestQueue> requests,
                        std::shared_ptr<DaemonControlConnection> control);

    // Any thread. The visible screen, or null when only the GUI thread can tell: the pane is not
    // running or is replaying, or its screen changed while nobody read it. Asks for the screen
    // to be kept published.
    std::shared_ptr<const Screen> screen();
    // What became of written input: nothing when the daemon took it, else why not ("input queue
    // full: <pane>"). Called on the request queue's thread.
    using Delivery = std::function<void(std::optional<std::string> refusal)>;

    // Any thread. Types the text as TerminalHost::sendText does and waits until the daemon took
    // it or refused it (the refusal); nothing when the pane takes no input here now (the GUI
    // thread then decides).
    std::optional<std::optional<std::string>> sendText(const std::string& text, bool submit);

    // Any thread: the text, and with submit a lone carriage return once the program has answered
    // the text on its screen (at most `echoLimit` later), on the host's request queue. Submitted
    // text goes to a program that brackets pastes as one paste, so that its Return is a submit
    // and never a new line inside text the program took for typed too fast. `delivered` hears of
    // the text; input refused that nobody hears of (the carriage return, text sent without
    // `delivered`) goes to the refusal hook.
    void queueText(std::shared_ptr<DaemonPTYClient> client, const std::string& text, bool submit,
                   Delivery delivered = {});
    // Set once by the host before any input: where refusals nobody else hears of go (any thread).
    void setRefusalHook(std::function<void(std::string refusal)> hook) { refusalHook_ = std::move(hook); }
    void reportRefusal(const std::string& refusal) const {
        if (refusalHook_) refusalHook_(refusal);
    }
    // The refusal of a write's answer, if it is one.
    static std::optional<std::string> refusalOf(bool ok, const std::string& rpcMessage, std::string_view failure);

    // The bytes written for text that is submitted: a paste for a program that brackets pastes,
    // with any paste markers of the text's own taken out (text that is one whole paste already
    // goes unchanged); else the text.
    static std::string submittedText(const std::string& text, bool bracketedPaste);
    static constexpr std::chrono::seconds echoLimit{5};

    // The last `lines` rows above the screen's trailing blank rows, joined by "\n".
    static std::string tail(const Screen& screen, int lines);

    // GUI thread, for the host.
    bool screenWanted() const;
    void markWanted();
    void publish(Screen screen);
    void invalidate();
    void setLive(bool live);
    bool isLive() const { return live_.load(); }
    // The host's process has ended (its status is "exited"), as other threads may ask.
    void setEnded(bool ended) { ended_.store(ended); }
    bool hasEnded() const { return ended_.load(); }
    void setClient(std::shared_ptr<DaemonPTYClient> client);
    // The program's output reached the screen; `bracketedPaste`: whether it now brackets pastes.
    void noteOutput(bool bracketedPaste);
    // Where text typed through sendText is told, on the GUI thread; set once, before any use.
    void setTypedHandler(std::function<void(const std::string& text, bool submit)> handler) {
        typed_ = std::move(handler);
    }

    // Output seen since the text of a submit was written; waited for on the request queue.
    struct Echo {
        std::mutex mutex;
        std::condition_variable arrived;
        uint64_t count = 0;
        std::atomic<bool> bracketedPaste{false};
        uint64_t mark();
        void waitPast(uint64_t mark, std::chrono::steady_clock::duration limit);
    };

private:
    const QString paneID_;
    const std::shared_ptr<Echo> echo_ = std::make_shared<Echo>();
    const std::shared_ptr<HostRequestQueue> requests_;
    const std::shared_ptr<DaemonControlConnection> control_;
    std::atomic<bool> live_{false};
    std::atomic<bool> ended_{false};
    std::atomic<int64_t> wantedUntil_{0};  // steady clock, nanoseconds
    mutable std::mutex mutex_;
    std::shared_ptr<const Screen> screen_;
    std::shared_ptr<DaemonPTYClient> client_;
    std::function<void(const std::string&, bool)> typed_;
    std::function<void(std::string)> refusalHook_;
};

}  // namespace kestrune
