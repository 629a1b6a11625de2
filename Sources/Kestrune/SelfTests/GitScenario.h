#pragma once
// The steps of the self-tests that drive git in a scratch repository: each step either succeeds
// or ends the scenario with its description, which `run` prints as the self-test's failure.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "Support/Result.h"

namespace kestrune::GitScenario {

struct StepFailed {
    std::string description;
};

template <class T, class E>
T need(Result<T, E> result) {
    if (!result) throw StepFailed{result.error().description};
    return std::move(*result);
}

template <class E>
void need(Result<void, E> result) {
    if (!result) throw StepFailed{result.error().description};
}

// Writes the file atomically.
void write(const std::filesystem::path& path, const std::string& text);
std::string read(const std::filesystem::path& path);
// A repository on branch main with the self-tests' committer and one commit "init" of `file`.
void initRepository(const std::filesystem::path& repo, const std::string& file, const std::string& text);

// Runs `scenario` on <temporary directory>/kestrune-<name>-selftest-<pid> and removes the folder
// afterwards; a failed step returns `fail(description)`.
int32_t run(const std::string& name, const std::function<int(const std::filesystem::path& root)>& scenario,
            const std::function<int(const std::string& reason)>& fail);

}  // namespace kestrune::GitScenario
