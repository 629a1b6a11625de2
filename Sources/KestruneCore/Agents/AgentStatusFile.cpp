#include "Agents/AgentStatusFile.h"

#include "Support/Unicode.h"

namespace kestrune::AgentStatusFile {

std::optional<AgentPane::Status> parse(std::string_view text) {
    // The words are ASCII, so no normalization can make one: trimming is enough, and keeps ICU
    // out of the daemon that reads these files too.
    std::string word = unicode::trimmedWhere(text, unicode::isWhitespace);
    if (word == "running") return AgentPane::Status::running;
    if (word == "blocked") return AgentPane::Status::blocked;
    if (word == "done") return AgentPane::Status::done;
    return std::nullopt;
}

}  // namespace kestrune::AgentStatusFile
