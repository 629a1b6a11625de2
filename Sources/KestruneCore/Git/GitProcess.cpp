/*
 * Runs one git command as a subprocess and turns its outcome into either the output text or a
 * single failure message.
 */
#include "Git/GitProcess.h"

#include "Support/Unicode.h"

namespace kestrune::GitProcess {

Result<std::string, GitFailure> run(const std::vector<std::string>& arguments, const Options& options) {
    SubprocessOptions process;
    process.executable = executable();
    process.arguments = arguments;
    process.workingDirectory = options.cwd;
    // Git writes its errors to standard error; on the shared pipe they reach the failure message
    // below.
    process.mergeStandardError = true;
    process.timeout = options.timeLimit;
    Environment env = subprocess::currentEnvironment();
    env["GIT_TERMINAL_PROMPT"] = "0";
    // Applied last, so a caller's value replaces an inherited one and even GIT_TERMINAL_PROMPT.
    for (const auto& [key, value] : options.extraEnvironment) env[key] = value;
    process.environment = std::move(env);
    auto result = runSubprocess(process);
    if (!result) return unexpected(GitFailure{result.error().message});
    std::string output = unicode::repairedUTF8(result->standardOutput);
    // A time-out or a fatal signal is a failure whatever the exit status says; otherwise the
    // status must be in allowedStatuses.
    if (result->timedOut || result->terminationSignal || !options.allowedStatuses.count(result->exitStatus)) {
        std::string joined;
        for (const auto& a : arguments) joined += (joined.empty() ? "" : " ") + a;
        std::string why = unicode::trimmed(output);
        if (result->timedOut)
            why = "no answer within " +
                  std::to_string(std::chrono::duration_cast<std::chrono::seconds>(options.timeLimit).count()) + " s" +
                  (why.empty() ? "" : ": " + why);
        return unexpected(GitFailure{"git " + joined + " failed: " + why});
    }
    return output;
}

Result<std::string, GitFailure> run(const std::vector<std::string>& arguments, const std::string& cwd,
                                    const Environment& extraEnvironment) {
    // The members left out keep their defaults, so only exit status 0 counts as success.
    return run(arguments, Options{cwd, extraEnvironment});
}

}  // namespace kestrune::GitProcess
