/*
 * Turns file and git failures into a thrown `StepFailed`, so a scenario can be written as a plain
 * list of steps. `run` is the one place here that catches it and hands the description to the
 * caller's `fail`.
 */
#include "SelfTests/GitScenario.h"

#include <unistd.h>

#include "Review/GitWorktree.h"
#include "SelfTests/SelfTestSupport.h"
#include "Support/AtomicFile.h"
#include "Support/Paths.h"

namespace kestrune::GitScenario {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& text) {
    if (auto written = files::writeAtomically(path, text); !written) throw StepFailed{written.error().message};
}

std::string read(const fs::path& path) {
    auto text = files::readOrError(path);
    if (!text) throw StepFailed{text.error().message};
    return *text;
}

void initRepository(const fs::path& repo, const std::string& file, const std::string& text) {
    std::error_code ec;
    fs::create_directories(repo, ec);
    if (ec) throw StepFailed{"cannot create " + repo.string() + ": " + ec.message()};
    const std::string r = repo.string();
    // Naming the branch keeps the result independent of the machine's init.defaultBranch setting.
    need(GitWorktree::run({"init", "-b", "main"}, r));
    // The identity goes into the repository's own config and must be there before the commit,
    // which git refuses when it can't work out a committer.
    need(GitWorktree::run({"config", "user.email", SelfTestSupport::committerAddress}, r));
    need(GitWorktree::run({"config", "user.name", "selftest"}, r));
    write(repo / file, text);
    need(GitWorktree::run({"add", "."}, r));
    need(GitWorktree::run({"commit", "-m", "init"}, r));
}

int32_t run(const std::string& name, const std::function<int(const fs::path& root)>& scenario,
            const std::function<int(const std::string& reason)>& fail) {
    // Declared outside the try, so the folder still exists while `fail` runs and goes when this
    // function returns. The pid keeps two processes running the same scenario apart.
    SelfTestSupport::ScratchFolder root(paths::temporaryDirectory() /
                                        ("kestrune-" + name + "-selftest-" + std::to_string(::getpid())));
    try {
        return scenario(root.path());
    } catch (const StepFailed& step) {
        return fail(step.description);
    }
}

}  // namespace kestrune::GitScenario
