#pragma once
// Scratch git repositories for tests: the real /usr/bin/git with no system or machine-wide
// configuration, a scratch global config with a user name and address.
#include <filesystem>
#include <string>
#include <vector>

namespace kestrune::testing {

// Points git at a scratch global config (once per test program).
void isolateGit();

class GitTestRepo {
public:
    // A fresh repository on branch "main" (no commit yet).
    GitTestRepo();
    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }

    // Runs git in the repository; fails the test on a non-zero exit unless allowed.
    std::string git(const std::vector<std::string>& args, bool allowFailure = false, const std::string& input = {}) const;
    void write(const std::string& relative, const std::string& contents) const;
    std::string read(const std::string& relative) const;
    bool exists(const std::string& relative) const;
    // `git add -A` and a commit; returns the new commit's name.
    std::string commitAll(const std::string& message) const;

private:
    std::filesystem::path path_;
};

}  // namespace kestrune::testing
