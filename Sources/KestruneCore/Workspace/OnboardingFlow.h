/*
 * Holds the current page with the sets of visited and skipped pages, changed through four moves
 * that return false when they are refused and then alter nothing.
 */
#pragma once
// The first-run window's walk through its eight pages, without any view.
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kestrune {

struct OnboardingFlow {
    // The order is the order of the walk, and the numbers are what stepFromRaw accepts, so moving
    // an entry changes both.
    enum class Step { welcome = 0, workspace, agents, voice, tourPalette, tourOrchestration, tourAmbient, ready };
    enum class Act { setup, tour, done };

    static const std::vector<Step>& allSteps();
    static std::optional<Step> stepFromRaw(int raw);
    static std::string title(Step step);
    static Act act(Step step);
    static bool isSkippable(Step step) { return step != Step::ready; }

    // The starting page counts as visited, so jump can return to it.
    explicit OnboardingFlow(Step start = Step::welcome) : step_(start), visited_{start} {}

    Step step() const { return step_; }
    const std::set<Step>& visited() const { return visited_; }
    const std::set<Step>& skipped() const { return skipped_; }
    bool isComplete() const { return isComplete_; }
    bool isLastStep() const { return step_ == Step::ready; }
    bool canGoBack() const { return step_ != Step::welcome; }

    bool advance();
    bool skip();
    bool back();
    bool jump(Step to);

    // Compares the history too: two flows on the same page differ when their visited sets differ.
    bool operator==(const OnboardingFlow&) const = default;

private:
    Step step_;
    std::set<Step> visited_;
    std::set<Step> skipped_;
    bool isComplete_ = false;
};

}  // namespace kestrune
