#pragma once
// Runs a program with an explicit argument list (never through a shell unless the caller runs
// one itself), its own environment and folder, optional standard input, captured output, and a
// time limit that ends the whole process group.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Support/Result.h"

namespace kestrune {

using Environment = std::map<std::string, std::string>;

struct SubprocessOptions {
    std::string executable;              // a path, or a name looked up on PATH
    std::vector<std::string> arguments;  // after the program name
    std::optional<Environment> environment;  // nothing: inherit this process's environment
    std::optional<std::string> workingDirectory;
    std::optional<std::string> standardInput;  // nothing: /dev/null
    std::optional<std::chrono::milliseconds> timeout;
    bool mergeStandardError = false;  // error output into standardOutput
};

struct SubprocessResult {
    int exitStatus = -1;                   // -1 when ended by a signal
    std::optional<int> terminationSignal;  // the signal that ended it
    std::string standardOutput;
    std::string standardError;
    bool timedOut = false;
    bool succeeded() const { return exitStatus == 0 && !terminationSignal && !timedOut; }
};

struct SubprocessError {
    std::string message;  // "cannot start /usr/bin/git: No such file or directory"
    bool operator==(const SubprocessError&) const = default;
};

// Blocks until the program ends (or its time limit runs out and the group is killed).
Result<SubprocessResult, SubprocessError> runSubprocess(const SubprocessOptions& options);

namespace subprocess {
// This process's environment.
Environment currentEnvironment();
// The first executable file named `name` on the PATH given (or this process's PATH).
std::optional<std::string> findExecutable(const std::string& name, const std::optional<std::string>& path = std::nullopt);
}  // namespace subprocess

}  // namespace kestrune
