/*
 * Builds a small git repository with one commit, adds a worktree holding uncommitted edits, and
 * describes a window showing that worktree. The steps depend on each other: the commit must exist
 * before the worktree is created, and the worktree's path is needed by both panes. The first step
 * that reports an error ends the build with a Failure carrying its text.
 */
#include "SelfTests/DiffRenderFixture.h"

#include <unistd.h>

#include <filesystem>

#include "Review/GitWorktree.h"
#include "SelfTests/SelfTestSupport.h"
#include "Support/AtomicFile.h"
#include "Support/Paths.h"
#include "Workspace/AgentLaunchProfile.h"

namespace kestrune::DiffRenderFixture {

namespace fs = std::filesystem;

Result<WorkspaceState, Failure> makeState() {
    const fs::path root = paths::temporaryDirectory() / ("kestrune-diff-render-" + std::to_string(::getpid()));
    std::error_code ec;
    // The process ID can recur, so a folder left by an earlier run is cleared before git init.
    fs::remove_all(root, ec);
    const fs::path repo = root / "repo";
    fs::create_directories(repo, ec);
    if (ec) return unexpected(Failure{"cannot create " + repo.string() + ": " + ec.message()});
    const std::string r = repo.string();
    // Runs in the main repository, not in the worktree, and reduces a git error to its
    // description.
    auto git = [&](std::vector<std::string> args) -> Result<void, Failure> {
        if (auto out = GitWorktree::run(args, r); !out) return unexpected(Failure{out.error().description});
        return {};
    };
    auto write = [](const fs::path& path, const std::string& text) -> Result<void, Failure> {
        if (auto written = files::writeAtomically(path, text); !written) return unexpected(Failure{written.error().message});
        return {};
    };
    // init comes first because the config calls write into the new repository. The local identity
    // lets the commit succeed on a machine without a global one.
    for (auto& args : std::vector<std::vector<std::string>>{
             {"init", "-b", "main"}, {"config", "user.email", SelfTestSupport::committerAddress}, {"config", "user.name", "selftest"}})
        if (auto ok = git(args); !ok) return unexpected(ok.error());
    if (auto ok = write(repo / "notes.txt", "alpha\nbeta\ngamma"); !ok) return unexpected(ok.error());
    if (auto ok = git({"add", "."}); !ok) return unexpected(ok.error());
    if (auto ok = git({"commit", "-m", "init"}); !ok) return unexpected(ok.error());
    auto worktree = GitWorktree::create(r, "render", root / "worktrees");
    if (!worktree) return unexpected(Failure{worktree.error().description});
    // Left uncommitted so the diff has content. The committed text ends without a newline, so
    // gamma changes along with beta: git shows two lines removed and three added.
    if (auto ok = write(fs::path(*worktree) / "notes.txt", "alpha\nbeta updated by agent\ngamma\ndelta"); !ok)
        return unexpected(ok.error());
    // Never added to git, so this gives the diff an untracked file as well.
    if (auto ok = write(fs::path(*worktree) / "summary.md", "review fixture\nverifies colored diff rendering"); !ok)
        return unexpected(ok.error());

    AgentPane terminal;
    terminal.id = "fixture-terminal";
    terminal.kind = AgentPane::Kind::terminal;
    terminal.worktreePath = *worktree;
    terminal.launchProfileID = defaultLaunchProfile(AgentPane::Kind::terminal).id;
    terminal.taskSummary = "Synthetic review fixture";
    AgentPane changes;
    changes.id = "fixture-changes";
    changes.kind = AgentPane::Kind::diff;
    changes.worktreePath = *worktree;

    // The split's leaves refer to panes by ID, so these strings must equal the IDs set above.
    WorkspaceTab tab = WorkspaceTab::make(
        "review", "review", {AgentPane::make(terminal), AgentPane::make(changes)}, std::string("fixture-changes"),
        PaneLayout::horizontal,
        WorkspacePaneTree::split(PaneLayout::horizontal,
                                 {WorkspacePaneTree::leaf("fixture-terminal"), WorkspacePaneTree::leaf("fixture-changes")}));
    WorkspaceSpace space = WorkspaceSpace::make(r, "diff-fixture", "kestrune/render", WorkspaceSpace::Tint::cyan, r,
                                                std::nullopt, false, std::nullopt, {}, {std::move(tab)}, std::string("review"));
    WorkspaceState state;
    state.spaces = {std::move(space)};
    // The same path was the first argument to WorkspaceSpace::make, which ties the selection to
    // the one space in the list.
    state.selectedSpaceID = r;
    return state;
}

}  // namespace kestrune::DiffRenderFixture
