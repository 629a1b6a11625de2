#pragma once
// Checks an agent node's work must pass before a run moves on, and their pure evaluation.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Support/JSON.h"

namespace kestrune {

struct WorkflowGate {
    enum class Kind { fileExists, command, diffTouchesOnly, outputMatches, score };

    Kind kind = Kind::fileExists;
    std::string path;                // fileExists
    std::string command;             // command, score
    bool expectExitZero = true;      // command
    std::vector<std::string> globs;  // diffTouchesOnly
    std::string regex;               // outputMatches
    int64_t atLeast = 0;             // score

    static WorkflowGate fileExists(std::string path);
    static WorkflowGate commandGate(std::string command, bool expectExitZero);
    static WorkflowGate diffTouchesOnly(std::vector<std::string> globs);
    static WorkflowGate outputMatches(std::string regex);
    static WorkflowGate score(std::string command, int64_t atLeast);

    struct Verdict {
        bool passed = true;
        std::optional<std::string> failure;
        bool operator==(const Verdict&) const = default;
    };

    // The first failing gate decides; an empty list passes.
    static Verdict verdict(const std::vector<WorkflowGate>& gates, const std::set<std::string>& existingFiles,
                           const std::vector<std::string>& changedPaths, int32_t commandExitCode,
                           std::string_view agentOutput, std::string_view commandOutput);
    // The integer on the last non-empty line, or nothing.
    static std::optional<int64_t> parseScore(std::string_view output);
    // Trimmed output, or "…" and its last `maxChars` characters.
    static std::string outputTail(std::string_view output, size_t maxChars);
    // "**" crosses slashes, "*" and "?" do not; the whole path must match.
    static bool matchesGlob(std::string_view path, std::string_view pattern);

    bool operator==(const WorkflowGate&) const = default;
};

const WireNames<WorkflowGate::Kind>& workflowGateKindNames();

bool fromJSON(const Json& j, WorkflowGate& r, const JsonPath& p);
Json toJSON(const WorkflowGate& r);

// The tolerant reader of an agent's "gates": a missing member is nothing, a non-array is an
// empty list, and elements that are not gates are skipped.
std::optional<std::vector<WorkflowGate>> decodeLenientGates(const Json* member);

}  // namespace kestrune
