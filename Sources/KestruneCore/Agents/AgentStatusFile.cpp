#include "Agents/AgentStatusFile.h"

#include "Support/Unicode.h"

namespace kestrune::AgentStatusFile {

std::optional<AgentPane::Status> parse(std::string_view text) {
    std::string word = unicode::trimmed(text);
    if (word == "running") return AgentPane::Status::running;
    if (word == "blocked") return AgentPane::Status::blocked;
    if (word == "done") return AgentPane::Status::done;
    return std::nullopt;
}

}  // namespace kestrune::AgentStatusFile
