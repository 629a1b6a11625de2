/*
 * Walks the pages by adding or taking one from the enum value, which works because the steps are
 * numbered without gaps from 0 to 7. Going forward, by advance or skip, records the page reached
 * as visited, and a jump is allowed to those pages alone. Completion comes from advancing on the
 * last page, and going back does not clear it.
 */
#include "Workspace/OnboardingFlow.h"

namespace kestrune {

const std::vector<OnboardingFlow::Step>& OnboardingFlow::allSteps() {
    static const std::vector<Step> steps{Step::welcome,     Step::workspace,         Step::agents,      Step::voice,
                                         Step::tourPalette, Step::tourOrchestration, Step::tourAmbient, Step::ready};
    return steps;
}

std::optional<OnboardingFlow::Step> OnboardingFlow::stepFromRaw(int raw) {
    // 7 is Step::ready. A new step changes this bound and also the list in allSteps().
    if (raw < 0 || raw > 7) return std::nullopt;
    return static_cast<Step>(raw);
}

std::string OnboardingFlow::title(Step step) {
    switch (step) {
        case Step::welcome: return "Welcome";
        case Step::workspace: return "Workspace";
        case Step::agents: return "Agents";
        case Step::voice: return "Voice";
        case Step::tourPalette: return "Agents & palette";
        case Step::tourOrchestration: return "Orchestration";
        case Step::tourAmbient: return "Ambient layer";
        case Step::ready: return "Ready";
    }
    return "";
}

OnboardingFlow::Act OnboardingFlow::act(Step step) {
    switch (step) {
        case Step::welcome:
        case Step::workspace:
        case Step::agents:
        case Step::voice: return Act::setup;
        case Step::tourPalette:
        case Step::tourOrchestration:
        case Step::tourAmbient: return Act::tour;
        case Step::ready: return Act::done;
    }
    return Act::done;
}

bool OnboardingFlow::advance() {
    // The last page stays current, so the increment below cannot pass the end of the enum.
    if (step_ == Step::ready) {
        isComplete_ = true;
        return true;
    }
    step_ = static_cast<Step>(static_cast<int>(step_) + 1);
    visited_.insert(step_);
    return true;
}

bool OnboardingFlow::skip() {
    if (step_ == Step::ready) return false;
    // The mark stays even if the user returns and then advances from this page.
    skipped_.insert(step_);
    step_ = static_cast<Step>(static_cast<int>(step_) + 1);
    visited_.insert(step_);
    return true;
}

bool OnboardingFlow::back() {
    if (step_ == Step::welcome) return false;
    // The visited and skipped sets stay as they were.
    step_ = static_cast<Step>(static_cast<int>(step_) - 1);
    return true;
}

bool OnboardingFlow::jump(Step to) {
    if (!visited_.count(to)) return false;
    step_ = to;
    return true;
}

}  // namespace kestrune
