#pragma once
// How far a Claude Code agent is through its own task list, from the newest "TodoWrite" call in
// the tail of its transcript.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::AgentProgressReader {

struct Step {
    enum class Status { pending, inProgress, completed };
    static std::optional<Status> statusFromString(std::string_view text);  // "in_progress", ...

    std::string content;
    Status status = Status::pending;
    std::string activeForm;
    bool operator==(const Step&) const = default;
};

struct Progress {
    std::vector<Step> steps;
    int done() const;
    int total() const { return static_cast<int>(steps.size()); }
    bool operator==(const Progress&) const = default;
};

std::optional<Progress> progress(std::string_view claudeTranscriptTail);

}  // namespace kestrune::AgentProgressReader
