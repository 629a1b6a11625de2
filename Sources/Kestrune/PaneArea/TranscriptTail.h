#pragma once
// The last bytes of an agent's transcript, for the pane area's progress pills and digests.
#include <filesystem>
#include <optional>
#include <string>

namespace kestrune::TranscriptTail {

inline constexpr size_t claudeTailBytes = 65536;

// The last `maxBytes` bytes of the file, or none when it cannot be read.
std::optional<std::string> of(const std::filesystem::path& file, size_t maxBytes);
// The tail of the pane's Claude transcript: the recorded session's file when there is one, else
// the newest transcript of the working folder's (or the recorded folder's) project.
std::optional<std::string> forClaudePane(const std::string& paneID, const std::string& cwd);

}  // namespace kestrune::TranscriptTail
