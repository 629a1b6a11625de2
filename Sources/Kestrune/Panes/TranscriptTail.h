#pragma once
// The end of an agent's own JSON-lines transcript, without reading the whole file. The first
// line of a tail is usually the unfinished end of an earlier line. A pane's transcript is always
// that of the session its own program reported: never another log of the same folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "Agents/AgentSessions.h"

namespace kestrune {

class SessionRegistry;

namespace TranscriptTail {

inline constexpr uint64_t callerBytes = 65536;
// How far back from a log's end its last reply is sought.
inline constexpr uint64_t replySearchBytes = 4 << 20;

// The last maxBytes of the file as UTF-8 (broken sequences become U+FFFD); nothing when the file
// cannot be read or nothing was read.
std::optional<std::string> of(const std::filesystem::path& file, uint64_t maxBytes);
// The pane's Claude transcript: its session's own, when the pane has one and it can be read.
std::optional<std::string> forClaudePane(const std::string& paneID, const SessionRegistry& sessions,
                                         const std::filesystem::path& projectsRoot);
std::optional<std::string> forClaudePane(const std::string& paneID, const SessionRegistry& sessions);

struct Roots {
    std::filesystem::path claudeProjects, codexSessions;
    static Roots defaults();
};
// The record's own session log (claude's transcript, codex's rollout, which must exist to be
// found), when its session is known.
std::optional<std::filesystem::path> fileOf(const AgentSessionRecord& record, const Roots& roots);
// The last reply in the record's own session (claude's transcript, codex's rollout), sought up to
// replySearchBytes back from its end.
std::optional<std::string> lastReply(const AgentSessionRecord& record, const Roots& roots);
std::optional<std::string> lastReply(const std::string& paneID, const SessionRegistry& sessions);

}  // namespace TranscriptTail
}  // namespace kestrune
