#include "Agents/AgentStatusFile.h"

#include "Support/Unicode.h"

namespace kestrune::AgentStatusFile {

bool isToken(std::string_view text) {
    return text.size() >= 16 && text.size() <= 128 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::optional<Report> parseReport(std::string_view text) {
    // The words are ASCII, so no normalization can make one: trimming is enough, and keeps ICU
    // out of the daemon that reads these files too.
    std::string trimmed = unicode::trimmedWhere(text, unicode::isWhitespace);
    std::string word = trimmed, token;
    if (size_t blank = trimmed.find(' '); blank != std::string::npos) {
        word = trimmed.substr(0, blank);
        token = trimmed.substr(blank + 1);
        if (!isToken(token)) return std::nullopt;
    }
    std::optional<AgentPane::Status> status;
    if (word == "running") status = AgentPane::Status::running;
    else if (word == "blocked") status = AgentPane::Status::blocked;
    else if (word == "done") status = AgentPane::Status::done;
    else if (word == "failed") status = AgentPane::Status::failed;
    if (!status) return std::nullopt;
    return Report{*status, std::move(token)};
}

std::optional<AgentPane::Status> parse(std::string_view text) {
    auto report = parseReport(text);
    return report ? std::optional(report->status) : std::nullopt;
}

}  // namespace kestrune::AgentStatusFile
