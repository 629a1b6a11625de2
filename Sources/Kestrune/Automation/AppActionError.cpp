/*
 * Turns a failure case and its payload into three forms: the message, built once in the
 * constructor, and the description and numeric code, each worked out on demand by its own switch.
 * Which of text, names and count is read depends on the case. A new case needs a branch in all
 * three switches: without one the message stays empty, the description reads "unknown" and the
 * code falls back to internalError.
 */
#include "Automation/AppActionError.h"

#include "Automation/AutomationWire.h"

namespace kestrune {

namespace {

// Verb and pronoun follow the number of names: {a} gives "a is working" and "it", {a, b} gives "a
// and b are working" and "them". An empty list takes the plural form.
std::string busyMessage(const std::vector<std::string>& names) {
    std::string joined;
    for (size_t i = 0; i < names.size(); ++i) joined += (i ? " and " : "") + names[i];
    bool one = names.size() == 1;
    const char* them = one ? "it" : "them";
    return joined + " " + (one ? "is" : "are") + " working in the main checkout — merging now would rewrite the files under " +
           them + ". Wait for " + them + " to finish, or move the work to a worktree.";
}

}  // namespace

AppActionError::AppActionError(Case c, std::string text, std::vector<std::string> names, int64_t count)
    : case_(c), text_(std::move(text)), names_(std::move(names)), count_(count) {
    // Reads the members from here on, since the parameters text and names have been moved from.
    switch (case_) {
    case Case::profileNotFound: {
        message_ = "no launch profile matching " + text_;
        std::string list;
        for (const auto& n : names_) list += (list.empty() ? "" : ", ") + n;
        // Names dev and test add " (profiles: dev, test)"; without names the message ends after
        // the requested one.
        if (!list.empty()) message_ += " (profiles: " + list + ")";
        break;
    }
    case Case::checkoutBusy: message_ = busyMessage(names_); break;
    case Case::mergeBranchStale:
        // Only a count of 1 is singular: "1 commit", but "0 commits" and "3 commits".
        message_ = "this branch is " + std::to_string(count_) + " commit" + (count_ == 1 ? "" : "s") +
                   " behind the base — refresh it first; merging now is where conflicts come from";
        break;
    case Case::invalidParams: message_ = text_; break;
    case Case::unbound: message_ = "app not ready: no workspace state bound"; break;
    case Case::paneNotFound: message_ = "pane not found"; break;
    case Case::hostNotRunning: message_ = "pane has no running process"; break;
    case Case::noWorkspace: message_ = "no workspace is open"; break;
    case Case::mergeDeclined: message_ = "merge declined by the user — ask what to change before trying again"; break;
    case Case::mergeConfirmTimedOut:
        message_ = "merge confirmation timed out — the user hasn't responded; try again later";
        break;
    case Case::mergePending: message_ = "a merge confirmation is already pending for this pane"; break;
    case Case::refused: message_ = text_; break;
    }
}

std::string AppActionError::description() const {
    // Adds the marks without escaping, so a quote inside the text appears unchanged.
    auto quoted = [](const std::string& t) { return "\"" + t + "\""; };
    switch (case_) {
    case Case::profileNotFound: return "profileNotFound(" + quoted(text_) + ")";
    case Case::checkoutBusy: {
        std::string list;
        // Names a and b give checkoutBusy(["a", "b"]), no names checkoutBusy([]).
        for (size_t i = 0; i < names_.size(); ++i) list += (i ? ", " : "") + quoted(names_[i]);
        return "checkoutBusy([" + list + "])";
    }
    case Case::mergeBranchStale: return "mergeBranchStale(" + std::to_string(count_) + ")";
    case Case::invalidParams: return "invalidParams(" + quoted(text_) + ")";
    case Case::unbound: return "unbound";
    case Case::paneNotFound: return "paneNotFound";
    case Case::hostNotRunning: return "hostNotRunning";
    case Case::noWorkspace: return "noWorkspace";
    case Case::mergeDeclined: return "mergeDeclined";
    case Case::mergeConfirmTimedOut: return "mergeConfirmTimedOut";
    case Case::mergePending: return "mergePending";
    case Case::refused: return "refused(" + quoted(text_) + ")";
    }
    return "unknown";
}

int64_t AppActionError::code() const {
    using C = AutomationErrorCode;
    switch (case_) {
    // The qualifier is needed: inside this member, plain code would find the member itself, which
    // takes no argument.
    case Case::profileNotFound: return kestrune::code(C::profileNotFound);
    case Case::checkoutBusy: return kestrune::code(C::checkoutBusy);
    case Case::mergeBranchStale: return kestrune::code(C::mergeBranchStale);
    case Case::invalidParams: return kestrune::code(C::invalidParams);
    case Case::unbound: return kestrune::code(C::unbound);
    case Case::paneNotFound: return kestrune::code(C::paneNotFound);
    case Case::hostNotRunning: return kestrune::code(C::hostNotRunning);
    case Case::noWorkspace: return kestrune::code(C::noWorkspace);
    case Case::mergeDeclined: return kestrune::code(C::mergeDeclined);
    case Case::mergeConfirmTimedOut: return kestrune::code(C::mergeConfirmTimedOut);
    case Case::mergePending: return kestrune::code(C::mergePending);
    // Shares its code with the fallback below, so only the message or kind() tells a refusal
    // apart.
    case Case::refused: return kestrune::code(C::internalError);
    }
    return kestrune::code(C::internalError);
}

}  // namespace kestrune
