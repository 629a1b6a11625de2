/*
 * Gives each test its own git repository in a fresh temporary directory and runs the real git
 * there. The constructor isolates git's configuration before the first command, and the other
 * helpers work relative to the repository's path. Failures are reported as non-fatal test
 * failures, so the calling test carries on.
 */
#include "GitTestRepo.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "Support/Subprocess.h"
#include "TestSupport.h"

namespace kestrune::testing {

// Changes the environment of the whole process, so code under test that starts git with the
// inherited environment is isolated too. The GIT_ variables are removed because an inherited
// GIT_DIR would point commands at another repository.
void isolateGit() {
    static bool done = false;
    if (done) return;
    done = true;
    auto config = scratchRoot() / "gitconfig";
    writeFile(config,
              "[user]\n\tname = Test User\n\temail = test@example.invalid\n"
              "[init]\n\tdefaultBranch = main\n[commit]\n\tgpgsign = false\n");
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("GIT_CONFIG_GLOBAL", config.c_str(), 1);
    ::unsetenv("GIT_DIR");
    ::unsetenv("GIT_WORK_TREE");
    ::unsetenv("GIT_INDEX_FILE");
}

GitTestRepo::GitTestRepo() : path_(makeTempDir("repo")) {
    isolateGit();
    git({"init", "-q", "-b", "main"});
}

std::string GitTestRepo::git(const std::vector<std::string>& args, bool allowFailure, const std::string& input) const {
    SubprocessOptions options;
    options.executable = "/usr/bin/git";
    options.arguments = args;
    options.workingDirectory = path_.string();
    // Error text joins the returned output, so the failure message below can show git's own
    // explanation.
    options.mergeStandardError = true;
    if (!input.empty()) options.standardInput = input;
    auto result = runSubprocess(options);
    if (!result) {
        ADD_FAILURE() << result.error().message;
        return {};
    }
    if (!allowFailure && result->exitStatus != 0) {
        std::string joined;
        for (const auto& a : args) joined += " " + a;
        ADD_FAILURE() << "git" << joined << " failed: " << result->standardOutput;
    }
    return result->standardOutput;
}

void GitTestRepo::write(const std::string& relative, const std::string& contents) const {
    writeFile(path_ / relative, contents);
}

std::string GitTestRepo::read(const std::string& relative) const { return readFile(path_ / relative); }

bool GitTestRepo::exists(const std::string& relative) const { return std::filesystem::exists(path_ / relative); }

std::string GitTestRepo::commitAll(const std::string& message) const {
    // Stages new, changed and deleted files. With nothing to commit, git commit exits non-zero and
    // the test fails.
    git({"add", "-A"});
    git({"commit", "-q", "-m", message});
    std::string head = git({"rev-parse", "HEAD"});
    while (!head.empty() && (head.back() == '\n' || head.back() == ' ')) head.pop_back();
    return head;
}

}  // namespace kestrune::testing
