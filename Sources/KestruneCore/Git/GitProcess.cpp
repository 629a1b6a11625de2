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
    if (!extraEnvironment.empty()) {
        Environment env = subprocess::currentEnvironment();
        for (const auto& [key, value] : extraEnvironment) env[key] = value;
        options.environment = std::move(env);
    }
    auto result = runSubprocess(options);
    if (!result) return unexpected(GitFailure{result.error().message});
    std::string output = unicode::repairedUTF8(result->standardOutput);
    if (!result->succeeded()) {
        std::string joined;
        for (const auto& a : arguments) joined += (joined.empty() ? "" : " ") + a;
        return unexpected(GitFailure{"git " + joined + " failed: " + unicode::trimmed(output)});
    }
    return output;
}

}  // namespace kestrune::GitProcess
