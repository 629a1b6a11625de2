#pragma once
// The failure of an automation action: a case with its JSON-RPC code and the message the caller
// (an agent, a script, a view) reads. Actions throw it; the dispatcher turns it into an error reply.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrune {

class AppActionError : public std::exception {
public:
    enum class Case {
        profileNotFound,
        checkoutBusy,
        mergeBranchStale,
        invalidParams,
        unbound,
        paneNotFound,
        hostNotRunning,
        noWorkspace,
        mergeDeclined,
        mergeConfirmTimedOut,
        mergePending,
        refused,
    };

    // `valid`: what the caller could have named instead, listed in the message.
    static AppActionError profileNotFound(std::string name, std::vector<std::string> valid = {}) {
        return {Case::profileNotFound, std::move(name), std::move(valid), 0};
    }
    static AppActionError checkoutBusy(std::vector<std::string> names) { return {Case::checkoutBusy, {}, std::move(names), 0}; }
    static AppActionError mergeBranchStale(int64_t behind) { return {Case::mergeBranchStale, {}, {}, behind}; }
    static AppActionError invalidParams(std::string text) { return {Case::invalidParams, std::move(text), {}, 0}; }
    static AppActionError unbound() { return {Case::unbound, {}, {}, 0}; }
    static AppActionError paneNotFound() { return {Case::paneNotFound, {}, {}, 0}; }
    static AppActionError hostNotRunning() { return {Case::hostNotRunning, {}, {}, 0}; }
    static AppActionError noWorkspace() { return {Case::noWorkspace, {}, {}, 0}; }
    static AppActionError mergeDeclined() { return {Case::mergeDeclined, {}, {}, 0}; }
    static AppActionError mergeConfirmTimedOut() { return {Case::mergeConfirmTimedOut, {}, {}, 0}; }
    static AppActionError mergePending() { return {Case::mergePending, {}, {}, 0}; }
    // The work was refused, with the reason: text the daemon did not write ("input queue full:
    // <pane>"), a launch with too few descriptors left.
    static AppActionError refused(std::string why) { return {Case::refused, std::move(why), {}, 0}; }

    Case kind() const { return case_; }
    int64_t code() const;
    const std::string& message() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }
    // The case's name with its payload: paneNotFound, invalidParams("bad layout").
    std::string description() const;
    bool operator==(const AppActionError& other) const {
        return case_ == other.case_ && text_ == other.text_ && names_ == other.names_ && count_ == other.count_;
    }

private:
    AppActionError(Case c, std::string text, std::vector<std::string> names, int64_t count);
    Case case_;
    std::string text_;
    std::vector<std::string> names_;
    int64_t count_;
    std::string message_;
};

}  // namespace kestrune
