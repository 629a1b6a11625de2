/*
 * Finds the log of a pane's recorded session and reads it from the end, either as one tail of
 * fixed size or as a growing tail searched for the last reply. The pane's record leads to a file
 * path, the path to a tail, and the tail to a reader that knows the agent's format. A step that
 * finds nothing ends the lookup with nullopt; no other file is tried in its place.
 */
#include "Panes/TranscriptTail.h"

#include <QString>

#include "Agents/AgentReplyReader.h"
#include "Agents/ClaudeUsageReader.h"
#include "Agents/CodexUsageReader.h"
#include "Agents/SessionDiscovery.h"
#include "Panes/SessionRegistry.h"
#include "Support/AtomicFile.h"

namespace kestrune::TranscriptTail {

namespace fs = std::filesystem;

std::optional<std::string> of(const fs::path& file, uint64_t maxBytes) {
    auto bytes = files::readTail(file, size_t(maxBytes));
    // An empty read gives nothing, so callers never parse a blank tail.
    if (!bytes || bytes->empty()) return std::nullopt;
    // The cut can fall inside a multi-byte character. Decoding through QString replaces the broken
    // bytes, so the text can be longer than the bytes read.
    return QString::fromUtf8(bytes->data(), qsizetype(bytes->size())).toStdString();
}

std::optional<std::string> forClaudePane(const std::string& paneID, const SessionRegistry& sessions,
                                         const fs::path& projectsRoot) {
    auto record = sessions.record(paneID);
    // Without a reported session ID the transcript's path cannot be built, and the folder alone is
    // not used to pick one.
    if (!record || !record->sessionID) return std::nullopt;
    return of(ClaudeUsageReader::claudeTranscriptURL(record->cwd, *record->sessionID, projectsRoot), callerBytes);
}

std::optional<std::string> forClaudePane(const std::string& paneID, const SessionRegistry& sessions) {
    return forClaudePane(paneID, sessions, SessionDiscovery::defaultClaudeProjectsRoot());
}

Roots Roots::defaults() {
    return {SessionDiscovery::defaultClaudeProjectsRoot(), SessionDiscovery::defaultCodexSessionsRoot()};
}

namespace {
std::optional<std::string> lastIn(const fs::path& file, std::optional<std::string> (*reply)(std::string_view)) {
    // A reply may lie far before the end: claude writes its prompt snapshots and request logs,
    // tens of kilobytes each, after it. The tail grows until it holds one or the whole file.
    for (uint64_t bytes = callerBytes;; bytes = std::min(bytes * 8, replySearchBytes)) {
        // At most three reads, of 65536, 524288 and 4194304 bytes. Each starts again from the
        // file's end, so the reader gets one continuous text.
        auto tail = files::readTail(file, size_t(bytes));
        if (!tail || tail->empty()) return std::nullopt;
        const std::string text = QString::fromUtf8(tail->data(), qsizetype(tail->size())).toStdString();
        if (auto found = reply(text)) return found;
        // A read shorter than requested has covered the whole file. The raw size is compared,
        // since decoding can change the length. A file of exactly the requested size takes one
        // more round, unless the limit is reached.
        if (tail->size() < bytes || bytes == replySearchBytes) return std::nullopt;
    }
}
}  // namespace

std::optional<fs::path> fileOf(const AgentSessionRecord& record, const Roots& roots) {
    if (!record.sessionID) return std::nullopt;
    if (record.agentKind == AgentPane::Kind::claude)
        return ClaudeUsageReader::claudeTranscriptURL(record.cwd, *record.sessionID, roots.claudeProjects);
    if (record.agentKind == AgentPane::Kind::codex) return CodexUsageReader::codexRolloutURL(*record.sessionID, roots.codexSessions);
    return std::nullopt;
}

std::optional<std::string> lastReply(const AgentSessionRecord& record, const Roots& roots) {
    auto file = fileOf(record, roots);
    if (!file) return std::nullopt;
    // fileOf gives a path for claude and codex records only, so a record that is not claude's is
    // codex's here.
    return lastIn(*file, record.agentKind == AgentPane::Kind::claude ? AgentReplyReader::lastClaudeAssistantText
                                                                     : AgentReplyReader::lastCodexAgentMessage);
}

std::optional<std::string> lastReply(const std::string& paneID, const SessionRegistry& sessions) {
    auto record = sessions.record(paneID);
    if (!record) return std::nullopt;
    return lastReply(*record, Roots::defaults());
}

}  // namespace kestrune::TranscriptTail
