#pragma once
// A Markdown implementation plan, parsed forgivingly: title, goal, architecture, constraints
// and numbered tasks with files, interfaces, checklist steps and commands.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

struct PlanDocument {
    struct File {
        std::string path;
        std::optional<std::string> note;
        // "path (note)" splits at the last "("; anything else is a bare path.
        static File parse(std::string_view entry);
        bool operator==(const File&) const = default;
    };
    struct Step {
        std::string text;
        bool done = false;
        bool operator==(const Step&) const = default;
    };
    struct Task {
        int64_t number = 0;
        std::string title;
        std::vector<File> files;
        std::optional<std::string> interfaces;
        std::vector<Step> steps;
        std::vector<std::string> commands;

        int64_t doneCount() const;
        bool isComplete() const { return !steps.empty() && doneCount() == static_cast<int64_t>(steps.size()); }
        bool operator==(const Task&) const = default;
    };

    std::string title;
    std::optional<std::string> goal;
    std::optional<std::string> architecture;
    std::vector<std::string> constraints;
    std::vector<Task> tasks;

    int64_t totalSteps() const;
    int64_t doneSteps() const;

    static PlanDocument parse(std::string_view markdown);
    bool operator==(const PlanDocument&) const = default;
};

}  // namespace kestrune
