/*
 * Declares the landing lookup and the page builder, with PlanTaskState as the link between them:
 * resolve yields a Landing, and html reads it from a map keyed by task number.
 */
#pragma once
// The plan page: a self-contained HTML page of a plan's progress, and whether the branch a task
// was done on has landed.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Orchestration/PlanDocument.h"
#include "Support/Dates.h"

namespace kestrune {

// What is known about a task beyond the plan's own text. A default-constructed state has no owner,
// no branch and an unknown landing.
struct PlanTaskState {
    struct Landing {
        enum class Case { unlanded, unknown, merged, gone };
        Case kind = Case::unknown;
        // The factories set this to 0 for the other cases, so two landings of such a kind compare
        // equal.
        int64_t ahead = 0;  // unlanded
        static Landing unlanded(int64_t ahead) { return {Case::unlanded, ahead}; }
        static Landing unknown() { return {Case::unknown, 0}; }
        static Landing merged() { return {Case::merged, 0}; }
        static Landing gone() { return {Case::gone, 0}; }
        bool operator==(const Landing&) const = default;
    };
    std::optional<std::string> owner;
    std::optional<std::string> branch;
    std::optional<Date> startedAt;
    Landing landing;
    bool operator==(const PlanTaskState&) const = default;
};

namespace PlanLanding {
using Runner = std::function<std::optional<std::string>(const std::vector<std::string>& args, const std::string& repoPath)>;
// git's standard output, or nothing when it fails.
std::optional<std::string> git(const std::vector<std::string>& args, const std::string& repoPath);
// Without a base, defaultBase picks one. A different run replaces git for every lookup, including
// those of defaultBase.
PlanTaskState::Landing resolve(const std::string& branch, const std::string& repoPath,
                               const std::optional<std::string>& base = std::nullopt, const Runner& run = git);
std::string defaultBase(const std::string& repoPath, const Runner& run = git);
}  // namespace PlanLanding

namespace PlanRenderer {
struct Theme {
    std::string bg, surface, hairline, text, muted, accent, good, warn, bad;
};
// States whose number matches no task are ignored.
std::string html(const PlanDocument& document, const std::map<int64_t, PlanTaskState>& states, const Theme& theme);
std::string escaped(const std::string& text);
std::string inlineHTML(const std::string& text);
std::string statusSentence(const PlanDocument::Task& task, const std::optional<PlanTaskState>& state);
std::string summarySentence(const PlanDocument& document, int64_t pct, int64_t done, int64_t inFlight, int64_t left);
// Joins the items as they are, so text bound for the page must be escaped beforehand.
std::string list(const std::vector<std::string>& items);
std::string css(const Theme& theme);
}  // namespace PlanRenderer

}  // namespace kestrune
