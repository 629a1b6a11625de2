/*
 * Checks a worktree against a list of gates and stops at the first that fails. Facts about files
 * and git changes are gathered once up front; the gates are then judged in list order, with
 * commands run only when their turn comes. A failed git probe therefore ends the check before any
 * command runs.
 */
#include "WorkflowEngine/WorkflowGateRunner.h"

#include <filesystem>
#include <set>

#include "Workflow/WorkflowGateProcess.h"

namespace kestrune::WorkflowGateRunner {

namespace {

Outcome failed(std::optional<std::string> failure, std::optional<int64_t> score = std::nullopt) {
    return {false, std::move(failure), score};
}

}  // namespace

Outcome check(const std::vector<WorkflowGate>& gates, const std::string& worktree, const std::string& agentOutput,
              const std::string& baseRef, std::chrono::duration<double> commandTimeout) {
    if (gates.empty()) return {};
    namespace fs = std::filesystem;
    using Kind = WorkflowGate::Kind;
    auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(commandTimeout);

    std::set<std::string> existing;
    bool hasDiffGate = false;
    for (const auto& gate : gates) {
        if (gate.kind == Kind::fileExists) {
            std::error_code ec;
            // The error_code overload does not throw; a path that cannot be examined counts as
            // absent.
            if (fs::exists(fs::path(worktree) / gate.path, ec)) existing.insert(gate.path);
        }
        if (gate.kind == Kind::diffTouchesOnly) hasDiffGate = true;
    }

    std::vector<std::string> changed;
    if (hasDiffGate) {
        auto probe = WorkflowGateProcess::changedPaths(worktree, baseRef, timeout);
        if (probe.timedOut) return failed("diffTouchesOnly: git probe timed out against " + baseRef);
        // A probe git could not answer must not read as "nothing changed".
        if (probe.failure) return failed("diffTouchesOnly: " + *probe.failure);
        changed = std::move(probe.paths);
    }

    std::optional<int64_t> score;
    for (const auto& gate : gates) {
        switch (gate.kind) {
        case Kind::fileExists:
        case Kind::diffTouchesOnly:
        case Kind::outputMatches: {
            // Each gate is judged alone, so the first failure returns before later commands start.
            // These kinds run no command, hence the exit code 0 and empty output.
            auto verdict = WorkflowGate::verdict({gate}, existing, changed, 0, agentOutput, "");
            if (!verdict.passed) return failed(verdict.failure);
            break;
        }
        case Kind::command:
        case Kind::score: {
            // The file and change facts predate this command, so later gates do not see files it
            // creates or edits.
            auto result = WorkflowGateProcess::runCommand(gate.command, worktree, timeout);
            if (result.timedOut) {
                std::string text = "command timed out after " +
                                   std::to_string(static_cast<int64_t>(commandTimeout.count())) + "s: " + gate.command;
                std::string tail = WorkflowGate::outputTail(result.output, 2000);
                if (!tail.empty()) text += "\n" + tail;
                return failed(text);
            }
            auto verdict = WorkflowGate::verdict({gate}, existing, changed, result.exitCode, agentOutput, result.output);
            // The score is read before the verdict is acted on, so a failing score gate still
            // reports its number. With several score gates the latest one run decides the value.
            if (gate.kind == Kind::score) score = WorkflowGate::parseScore(result.output);
            if (!verdict.passed) return failed(verdict.failure, score);
            break;
        }
        }
    }
    return {true, std::nullopt, score};
}

}  // namespace kestrune::WorkflowGateRunner
