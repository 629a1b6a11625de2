#include "Git/GitProcess.h"

#include "Support/Unicode.h"

namespace kestrune::GitProcess {

Result<std::string, GitFailure> run(const std::vector<std::string>& arguments, const std::string& cwd,
                                    const Environment& extraEnvironment) {
    SubprocessOptions options;
    options.executable = executable;
    options.arguments = arguments;
    options.workingDirectory = cwd;
    options.mergeStandardError = true;
    options.timeout = timeLimit;
    Environment env = subprocess::currentEnvironment();
    env["GIT_TERMINAL_PROMPT"] = "0";
    for (const auto& [key, value] : extraEnvironment) env[key] = value;
    options.environment = std::move(env);
    auto result = runSubprocess(options);
    if (!result) return unexpected(GitFailure{result.error().message});
    std::string output = unicode::repairedUTF8(result->standardOutput);
    if (!result->succeeded()) {
        std::string joined;
        for (const auto& a : arguments) joined += (joined.empty() ? "" : " ") + a;
        std::string why = unicode::trimmed(output);
        if (result->timedOut)
            why = "no answer within " + std::to_string(timeLimit.count()) + " s" + (why.empty() ? "" : ": " + why);
        return unexpected(GitFailure{"git " + joined + " failed: " + why});
    }
    return output;
}

}  // namespace kestrune::GitProcess
