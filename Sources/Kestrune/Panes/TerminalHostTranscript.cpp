// A terminal host's transcript: output assembled into lines off the GUI thread and posted to
// the memory server in batches.
#include "Panes/TerminalHost.h"

#include <QCoreApplication>
#include "Panes/TerminalHostParts.h"

namespace kestrune {

// Chunks gather in one batch that leaves either when it is full or through a posted call. A posted
// call that finds the batch already handed off just returns.
void TerminalHost::recordTranscriptChunk(const std::string& bytes) {
    if (!capturesTranscript()) return;
    transcriptBatch_ += bytes;
    if (transcriptBatch_.size() >= transcriptBatchBytes) {
        handOffTranscript();
        return;
    }
    if (transcriptHandOffPosted_) return;
    // Queued behind the drain in progress, ahead of the next one: every chunk of this drain goes
    // in one hand-off, in order.
    transcriptHandOffPosted_ = true;
    QPointer<TerminalHost> self(this);
    QtScheduler::shared().post([self] {
        if (self) self->handOffTranscript();
    });
}

void TerminalHost::handOffTranscript() {
    transcriptHandOffPosted_ = false;
    if (transcriptBatch_.empty()) return;
    std::string bytes = std::exchange(transcriptBatch_, {});
    auto capture = capture_;
    // The backlog is tested before this batch is counted, so it can pass the limit by one batch. A
    // batch met by a full backlog is dropped whole, and the skipped flag records the gap.
    if (capture->queuedBytes.load() > transcriptBacklogLimit) {
        capture->skipped.store(true);
        return;
    }
    // Counted before the post, so the worker cannot subtract these bytes before they were added.
    capture->queuedBytes += bytes.size();
    if (!capture->post(bytes)) return;
    ++transcriptHandOffs_;
    QPointer<TerminalHost> self(this);
    captureQueue_->async([capture, self] {
        const std::string batch = capture->takeInbox();
        // Subtracts what the inbox really gave, which need not equal the bytes of the call that
        // queued this task.
        capture->queuedBytes -= batch.size();
        // The host's flush flag is not locked, so the worker reports back through the application
        // object's event loop, and the host is looked up only there, as it may be gone by then.
        if (capture->take(batch))
            QMetaObject::invokeMethod(QCoreApplication::instance(), [self] {
                if (self) self->transcriptLinesWaiting();
            }, Qt::QueuedConnection);
    });
}

void TerminalHost::holdTranscriptCaptureForTest(std::shared_future<void> until) {
    captureQueue_->async([until] { until.wait(); });
}

void TerminalHost::drainTranscriptCaptureForTest() { captureQueue_->drain(); }

void TerminalHost::transcriptLinesWaiting() {
    // Lines that arrive during the delay join the flush already scheduled.
    if (transcriptFlushScheduled_) return;
    transcriptFlushScheduled_ = true;
    scheduleTranscriptFlush();
}

void TerminalHost::scheduleTranscriptFlush() {
    QPointer<TerminalHost> self(this);
    QtScheduler::shared().postAfter(transcriptFlushDelay, [self] {
        if (!self) return;
        // Cleared before posting, so lines that come later can schedule the next flush.
        self->transcriptFlushScheduled_ = false;
        self->postPendingTranscript();
    });
}

void TerminalHost::postPendingTranscript() {
    capture_->takeLines(pendingTranscriptLines_);
    if (pendingTranscriptLines_.empty()) return;
    // The waiting lines become one message: "a" and "b" are sent as "a\nb".
    std::string text;
    for (size_t i = 0; i < pendingTranscriptLines_.size(); ++i) {
        if (i) text.push_back('\n');
        text += pendingTranscriptLines_[i];
    }
    pendingTranscriptLines_.clear();
    recordTranscriptLine(text);
}

void TerminalHost::recordTranscriptLine(const std::string& text) {
    if (!transcriptContext_ || !transcriptMemoryConfig_) return;
    const TerminalTranscriptContext& c = *transcriptContext_;
    MemoryServerConfig::Body body{
        {"session_id", c.sessionID}, {"project", c.project}, {"pane_id", c.paneID},   {"pane_name", c.paneName},
        {"tab_id", c.tabID},         {"agent", c.agent},     {"role", "assistant"},  {"content", text},
    };
    // The task gets its own copies of config and body, so it needs nothing from the host when it
    // runs.
    MemoryServerConfig config = *transcriptMemoryConfig_;
    // Batches are posted one after another on the pool, never on a thread of their own.
    transcriptQueue_->async([config, body = std::move(body)] { (void)config.post("/session-message", body); });
}

}  // namespace kestrune
