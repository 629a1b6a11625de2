#pragma once
// Scratch git repositories and the application object for the review tests.
#include <filesystem>
#include <string>
#include <vector>

#include <QGuiApplication>
#include <QTest>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include "Review/GitWorktree.h"
#include "TestSupport.h"

namespace kestrune::testing {

inline QGuiApplication& reviewApp() {
    static int argc = 1;
    static char name[] = "KestruneAppTests_Review";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    return *app;
}

// Turns the event loop until the task ends (at most 20 s) and gives its result.
template <class T>
T awaited(QCoro::Task<T> task) {
    std::optional<T> out;
    auto runner = [&out](QCoro::Task<T> t) -> QCoro::Task<> { out.emplace(co_await std::move(t)); };
    auto running = runner(std::move(task));
    EXPECT_TRUE(QTest::qWaitFor([&] { return out.has_value(); }, 20000));
    return std::move(*out);
}

// git in `cwd`; a failure fails the test and returns the empty text.
inline std::string git(const std::filesystem::path& cwd, const std::vector<std::string>& args) {
    auto out = GitWorktree::run(args, cwd.string());
    EXPECT_TRUE(out) << (out ? "" : out.error().description);
    return out ? *out : std::string();
}

// A repository on "main" with one commit of `file.txt` ("one\ntwo\n") and a committer identity.
struct ScratchRepo {
    std::filesystem::path root = makeTempDir("repo");
    std::filesystem::path repo = root / "proj";
    std::filesystem::path worktrees = root / "worktrees";

    ScratchRepo() {
        std::filesystem::create_directories(repo);
        git(repo, {"init", "-q", "-b", "main"});
        identify(repo);
        writeFile(repo / "file.txt", "one\ntwo\n");
        git(repo, {"add", "."});
        git(repo, {"commit", "-q", "-m", "init"});
    }
    static void identify(const std::filesystem::path& p) {
        git(p, {"config", "user.email", "selftest@kestrune.invalid"});
        git(p, {"config", "user.name", "selftest"});
    }
    std::string path() const { return repo.string(); }
    // A new worktree for the slug (identity set), its path.
    std::string worktree(const std::string& slug) const {
        auto made = GitWorktree::create(path(), slug, worktrees);
        EXPECT_TRUE(made) << (made ? "" : made.error().description);
        return made ? *made : std::string();
    }
    int commits() const { return std::stoi(git(repo, {"rev-list", "--count", "HEAD"})); }
    void commit(const std::filesystem::path& where, const std::string& file, const std::string& text,
                const std::string& message) const {
        writeFile(where / file, text);
        git(where, {"add", "-A"});
        git(where, {"commit", "-q", "-m", message});
    }
};

}  // namespace kestrune::testing
