#pragma once
// What must follow a project folder that moved: files named after its path and session paths.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Support/JSON.h"
#include "Support/Result.h"

namespace kestrune::ProjectRelocator {

struct Step {
    std::string store;  // "workflows" or "assistant"
    std::string from;
    std::string to;
    bool operator==(const Step&) const = default;
};

struct Plan {
    std::string from;
    std::string to;
    std::vector<Step> steps;
    bool isEmpty() const { return steps.empty(); }
    bool operator==(const Plan&) const = default;
};

std::optional<std::string> rewrite(const std::string& path, const std::string& from, const std::string& to);
std::string workflowSlug(const std::string& projectPath);
std::string assistantSlug(const std::string& projectPath);
Plan plan(const std::string& from, const std::string& to, const std::vector<std::string>& projects,
          const std::filesystem::path& instanceRoot, const std::function<bool(const std::string&)>& fileExists);

struct Relocated {
    std::string data;
    int rewritten = 0;
};
// Rewrites "cwd" and "worktreePath" of the agent-sessions file; bytes that are not JSON fail.
Result<Relocated, JsonError> relocateSessions(const std::string& data, const std::string& from, const std::string& to);

}  // namespace kestrune::ProjectRelocator
