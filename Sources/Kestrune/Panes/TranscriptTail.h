#pragma once
// The end of an agent's own JSON-lines transcript, without reading the whole file. The first
// line of a tail is usually the unfinished end of an earlier line.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kestrune {

class SessionRegistry;

namespace TranscriptTail {

inline constexpr uint64_t callerBytes = 65536;
// Seconds within which a project's transcript counts as the live one when no session is known.
inline constexpr double recentWindowSeconds = 60.0;

// The last maxBytes of the file as UTF-8 (broken sequences become U+FFFD); nothing when the file
// cannot be read or nothing was read.
std::optional<std::string> of(const std::filesystem::path& file, uint64_t maxBytes);
// The pane's Claude transcript: the session's own when known and readable, else the project's
// transcript modified most recently within the last minute.
std::optional<std::string> forClaudePane(const std::string& paneID, const std::string& cwd,
                                         const SessionRegistry& sessions,
                                         const std::filesystem::path& projectsRoot);
std::optional<std::string> forClaudePane(const std::string& paneID, const std::string& cwd,
                                         const SessionRegistry& sessions);

}  // namespace TranscriptTail
}  // namespace kestrune
