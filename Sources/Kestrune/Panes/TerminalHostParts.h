#pragma once
// What the files of the terminal host share among themselves; nothing else includes it.
#include <QFuture>
#include <QPointer>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>
#include <qcoro/qcorofuture.h>

#include "DaemonWire/PTYSizeMarkFilter.h"
#include "Panes/HostRequestQueue.h"
#include "Panes/TerminalHost.h"
#include "Platform/PoolWork.h"
#include "Platform/QtScheduler.h"

namespace kestrune {

namespace terminal_host {

inline constexpr std::string_view component = "TerminalHost";

// Runs `f` on the GUI thread if the host still exists by then.
template <class F>
void onMain(const QPointer<TerminalHost>& host, F f) {
    QtScheduler::shared().post([host, f = std::move(f)]() mutable {
        if (host) f(*host);
    });
}

// Runs blocking work on the request pool; the future completes on the pool and is awaited on
// the GUI thread. Work that throws gives `failure`.
template <class R, class F>
QFuture<R> onRequestPool(R failure, F f) {
    return onPoolOr(std::move(failure), std::move(f), HostRequestQueue::requestPool(), "TerminalHost");
}

// The folder a process of this machine is in; "" when it cannot be told.
inline std::string processFolder(int32_t pid) {
    if (pid <= 0) return {};
    std::error_code ec;
    auto folder = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec);
    return ec ? std::string() : folder.string();
}

// Every host of this process, for what "Quit and Stop All Agents" keeps. GUI thread.
inline std::set<TerminalHost*>& allHosts() {
    static std::set<TerminalHost*> hosts;
    return hosts;
}
// Set by "Quit and Stop All Agents": the ends that follow are its doing.
inline bool stoppingAll = false;

}  // namespace terminal_host

// The transcript's line assembly: output goes through it on the capture queue, one task at a
// time, so a flood costs the GUI thread a copy of each chunk. Completed lines wait (the newest
// transcriptMaxPendingLines) until a flush on the GUI thread takes them.
struct TerminalHost::TranscriptCapture {
    // Both used only by the capture queue's tasks, or by the GUI thread once the queue is drained.
    // The daemon's size marks go first: one can fall between the bytes of a character.
    PTYSizeMarkFilter marks;
    unicode::UTF8StreamDecoder decoder;  // one for the stream: a character split across reads stays whole
    TranscriptCaptureBuffer buffer{transcriptMaxLineLength};
    std::atomic<size_t> queuedBytes{0};
    // Output was left out while the queue was full: the partial line is no longer the program's.
    std::atomic<bool> skipped{false};

    std::mutex mutex;
    std::vector<std::string> lines;
    bool flushAsked = false;

    // Output waiting for the capture queue. A chunk is appended here; only the first chunk after
    // the queue took the inbox queues a task, so a flood wakes the worker once per batch it
    // takes, not once per chunk.
    std::mutex inboxMutex;
    std::string inbox;
    bool inboxQueued = false;
    // Whether this chunk needs a task to take it.
    bool post(const std::string& bytes) {
        std::lock_guard guard(inboxMutex);
        inbox += bytes;
        if (inboxQueued) return false;
        inboxQueued = true;
        return true;
    }
    std::string takeInbox() {
        std::lock_guard guard(inboxMutex);
        inboxQueued = false;
        return std::exchange(inbox, {});
    }

    void restart() {
        marks = PTYSizeMarkFilter();
        decoder = unicode::UTF8StreamDecoder();
        buffer = TranscriptCaptureBuffer(transcriptMaxLineLength);
    }
    static void keepNewest(std::vector<std::string>& v) {
        if (v.size() > transcriptMaxPendingLines)
            v.erase(v.begin(), v.end() - static_cast<long>(transcriptMaxPendingLines));
    }
    // Assembles a chunk; true when lines now wait and no flush was asked for them yet.
    bool take(const std::string& bytes) {
        if (skipped.exchange(false)) restart();
        return add(buffer.append(decoder.feed(marks.feed(bytes))));
    }
    bool add(std::vector<std::string> done) {
        if (done.empty()) return false;
        std::lock_guard guard(mutex);
        for (auto& line : done) lines.push_back(std::move(line));
        keepNewest(lines);
        return !std::exchange(flushAsked, true);
    }
    // At the end of the process: the rest of the stream and the unfinished line.
    void finish() {
        std::vector<std::string> done = buffer.append(decoder.feed(marks.finish()) + decoder.finish());
        if (auto last = buffer.flush()) done.push_back(*last);
        add(std::move(done));
    }
    void takeLines(std::vector<std::string>& into) {
        std::lock_guard guard(mutex);
        for (auto& line : lines) into.push_back(std::move(line));
        lines.clear();
        flushAsked = false;
        keepNewest(into);
    }
};

struct TerminalHost::KeptSlot {
    std::mutex mutex;
    // Bumped on the GUI thread for each newer write or forget; a queued write checks it under mutex.
    std::atomic<uint64_t> generation = 0;
    std::string folder;  // where the process was when last asked
};

}  // namespace kestrune
