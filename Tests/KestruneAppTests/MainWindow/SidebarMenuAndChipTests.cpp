/*
 * Checks the values the sidebar draws from: a workspace's context menu and relocation texts, the
 * pull request chip, and the badge of a remote host's tunnel. Nearly all of it passes plain values
 * to a function and compares what comes back, so no window is opened. Two tests need more: the one
 * on chip targets makes real git repositories in temporary folders, and the one on the tunnel
 * badge walks a single tunnel through its phases, where each expectation depends on the states set
 * before it.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "MainWindow/PRStatusChipValues.h"
#include "MainWindow/RowDecorations.h"
#include "MainWindow/WorkspaceContextMenu.h"
#include "Review/GitWorktree.h"
#include "SidebarTestSupport.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

using namespace sidebartest;
using Item = WorkspaceContextMenu::Item;

// Flattens a menu to one string per entry, "-" for a separator, so one comparison covers wording,
// order and grouping. A submenu gives only its own title; its entries need a call of their own.
std::vector<std::string> titles(const std::vector<Item>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.kind == Item::Kind::separator ? "-" : i.title);
    return out;
}

TEST(SidebarContextMenu, ItemsFollowTheWorkspace) {
    // These stand in for the check that a folder exists, so "/src/api" need not be on the disk.
    auto present = [](const std::string&) { return true; };
    auto missing = [](const std::string&) { return false; };
    WorkspaceSpace local = space("api", {}, false, "/src/api");
    EXPECT_EQ(titles(WorkspaceContextMenu::items(local, present)),
              (std::vector<std::string>{"Reveal in File Manager", "Relocate…", "Copy Path", "-", "Pin", "Mark Unread", "-",
                                        "Color", "-", "Close Workspace"}));
    // With the folder missing, one entry takes the place of both Reveal and Relocate, so
    // everything after it moves up by one.
    EXPECT_EQ(titles(WorkspaceContextMenu::items(local, missing)),
              (std::vector<std::string>{"Folder Missing — Relocate…", "Copy Path", "-", "Pin", "Mark Unread", "-",
                                        "Color", "-", "Close Workspace"}));
    // Has a path that `present` accepts, yet its menu starts at the pin entry: the folder entries
    // are left out for a workspace on a host, as for one with no path.
    WorkspaceSpace remote = space("r", {}, true, "/src/api", "host1");
    remote.unreadSince = dates::now();
    auto remoteItems = WorkspaceContextMenu::items(remote, present);
    EXPECT_EQ(titles(remoteItems)[0], "Unpin");
    EXPECT_EQ(titles(remoteItems)[1], "Mark Read");
    EXPECT_EQ(titles(WorkspaceContextMenu::items(space("nopath"), present))[0], "Pin");

    local.tint = WorkspaceSpace::Tint::cyan;
    auto items = WorkspaceContextMenu::items(local, present);
    // Separators count in the index: Reveal is 0, the first separator 3, Color 7. This holds only
    // while the folder is present; with it missing, Color is at 6.
    const Item& colors = items[7];
    ASSERT_EQ(colors.kind, Item::Kind::submenu);
    EXPECT_EQ(titles(colors.items),
              (std::vector<std::string>{"Yellow", "Red", "Green", "Blue", "Orange", "Purple", "Cyan", "Pink"}));
    // Exactly one colour is ticked, the workspace's own.
    for (const auto& c : colors.items) EXPECT_EQ(c.checked, c.title == "Cyan") << c.title;
    EXPECT_TRUE(items.back().destructive);
}

TEST(SidebarContextMenu, RelocateTextsAndTheStrandedNote) {
    EXPECT_EQ(WorkspaceContextMenu::panelMessage("api"), "Where is “api” now?");
    EXPECT_EQ(WorkspaceContextMenu::confirmInformative("/a", "/b"),
              "Everything Kestrune remembers about this workspace is keyed to its old path and will be repointed: "
              "memories, workflow boards, assistant history and agent sessions.\n\nFrom:  /a\nTo:    /b\n\n"
              "Nothing in the folder itself is touched.");
    WorkspaceRelocation::Report ok;
    ok.memoriesMoved = 3;
    auto done = WorkspaceContextMenu::result("api", ok);
    EXPECT_FALSE(done.warning);
    EXPECT_EQ(done.message, "Relocated “api”");
    EXPECT_EQ(done.informative, ok.summary());

    // An error with every count still at zero: the text may say that nothing is stranded.
    WorkspaceRelocation::Report failed;
    failed.errors = {"memory server down"};
    auto nothingMoved = WorkspaceContextMenu::result("api", failed);
    EXPECT_TRUE(nothingMoved.warning);
    EXPECT_EQ(nothingMoved.message, "Could not relocate “api”");
    EXPECT_NE(nothingMoved.informative.find("so nothing is stranded"), std::string::npos);
    // Something moved before the failure: the alert must not claim nothing is stranded.
    failed.sessionPathsRewritten = 2;
    // Looks for a shorter phrase than the check above, so a reworded claim is caught too.
    EXPECT_EQ(WorkspaceContextMenu::result("api", failed).informative.find("nothing is stranded"), std::string::npos);
}

TEST(SidebarPRChip, LookOfEachEntry) {
    using L = PRStatusChipValues::Look;
    // An answer without a pull request draws nothing, while a failed request draws a warning with
    // the error's text.
    EXPECT_EQ(PRStatusChipValues::look(PRStatusModel::Entry::answered(std::nullopt)).kind, L::Kind::nothing);
    auto warning = PRStatusChipValues::look(PRStatusModel::Entry::failed("bad credentials"));
    EXPECT_EQ(warning, (L{L::Kind::warning, "exclamationmark.triangle", "bad credentials", 0}));
    PRStatus merged;
    merged.state = PRState::merged;
    merged.number = 42;
    merged.unresolvedReviewCount = 3;
    EXPECT_EQ(PRStatusChipValues::look(PRStatusModel::Entry::answered(merged)),
              (L{L::Kind::pullRequest, "arrow.triangle.merge", "PR #42 — merged", 3}));
    merged.state = PRState::closed;
    EXPECT_EQ(PRStatusChipValues::look(PRStatusModel::Entry::answered(merged)).symbol, "xmark");

    KestruneTheme theme;
    // Error and running get colours that differ from each other, so a mix-up of the two would
    // show.
    theme.status.error = {1, 0, 0, 1};
    theme.status.running = {0, 1, 0, 1};
    EXPECT_EQ(PRStatusChipValues::stateColor(PRState::closed, theme), theme.status.error);
    EXPECT_EQ(PRStatusChipValues::checksColor(CheckState::passing, theme), theme.status.running);
    EXPECT_EQ(PRStatusChipValues::checksColor(CheckState::none, theme), std::nullopt);
}

TEST(SidebarPRChip, OnlyWebPagesOnTheForgesHostOpen) {
    struct Case {
        std::string url;
        bool opens;
    };
    // The host is compared whole and without regard to case: "GitHub.com" passes,
    // "github.com.evil.example" does not, although it begins with the right name. A user name
    // before the host is refused even when the host matches, and so is ssh on the right host.
    for (const auto& c : std::vector<Case>{{"https://github.com/o/r/pull/4", true},
                                           {"http://GitHub.com/o/r/pull/4", true},
                                           {"https://evil.example/o/r/pull/4", false},
                                           {"https://github.com.evil.example/pull/4", false},
                                           {"https://user@github.com/o/r/pull/4", false},
                                           {"file:///etc/passwd", false},
                                           {"javascript:alert(1)", false},
                                           {"ssh://github.com/o/r", false},
                                           {"not a url", false},
                                           {"", false}})
        EXPECT_EQ(PRStatusChipValues::mayOpen(c.url, "github.com"), c.opens) << c.url;
    // With no forge host known, even a well-formed link stays shut.
    EXPECT_FALSE(PRStatusChipValues::mayOpen("https://github.com/o/r/pull/4", ""));
}

// Goes through the shell: the path is quoted, while `args` is split into words there.
void git(const std::filesystem::path& repo, const std::string& args) {
    std::string cmd = "git -C '" + repo.string() + "' " + args + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

TEST(SidebarPRChip, TargetsAreLocalWorkspacesOnANamedBranch) {
    auto onMain = testing::makeTempDir("main"), detached = testing::makeTempDir("detached");
    auto plain = testing::makeTempDir("plain");
    for (const auto& repo : {onMain, detached}) {
        git(repo, "init -q -b main");
        // The commit is needed because HEAD can't be resolved on a branch without one. The
        // identity is given inline so that it works where git has none configured.
        git(repo, "-c user.name=t -c user.email=t@t commit -q --allow-empty -m one");
    }
    git(detached, "checkout -q --detach");
    // Only "a" qualifies. "d" has a detached HEAD, "p" is no repository, "r" repeats the folder of
    // "a" but on a host, and "n" has no path.
    std::vector<WorkspaceSpace> spaces{space("a", {}, false, onMain.string()), space("d", {}, false, detached.string()),
                                       space("p", {}, false, plain.string()),
                                       space("r", {}, false, onMain.string(), "host1"), space("n")};
    auto branchOf = [](const std::string& repo) -> std::optional<std::string> {
        // On a detached HEAD git succeeds and prints "HEAD", so "d" comes back with a name, not
        // with nullopt, and `targets` has to drop it.
        auto out = GitWorktree::run({"rev-parse", "--abbrev-ref", "HEAD"}, repo);
        return out ? std::optional<std::string>(*out) : std::nullopt;
    };
    EXPECT_EQ(PRStatusChipValues::targets(spaces, branchOf),
              (std::vector<PRStatusModel::Target>{{onMain.string(), "main"}}));
}

TEST(SidebarRowDecorations, TunnelBadgeFollowsTheTunnel) {
    SSHTunnelManager tunnels(testing::makeTempDir("tunnels"));
    RemoteHost host;
    host.id = "h1";
    EXPECT_EQ(RowDecorations::remoteBadge("gone", {host}, tunnels),
              (RowDecorations::TunnelBadge{"error", "Remote host not configured"}));
    // Asking for the badge of an unknown host leaves no tunnel behind.
    EXPECT_EQ(tunnels.existing("gone"), nullptr);

    // This call makes the tunnel for "h1", so it has to come before the lookup below.
    EXPECT_EQ(RowDecorations::remoteBadge("h1", {host}, tunnels), (RowDecorations::TunnelBadge{"idle", "Remote · Disconnected"}));
    SSHTunnel* tunnel = tunnels.existing("h1");
    ASSERT_NE(tunnel, nullptr);
    EXPECT_EQ(tunnel->localSocketPath(), (tunnels.directory() / "h1.sock").string());
    using P = SSHTunnel::Phase;
    tunnel->setState({P::connecting, {}});
    EXPECT_EQ(RowDecorations::remoteBadge("h1", {host}, tunnels), (RowDecorations::TunnelBadge{"blocked", "Remote · Connecting…"}));
    tunnel->setState({P::connected, {}});
    EXPECT_EQ(RowDecorations::remoteBadge("h1", {host}, tunnels).badgeState, "running");
    tunnel->setState(SSHTunnel::State::failed("ssh: connect to host x port 22: Connection refused"));
    EXPECT_EQ(RowDecorations::remoteBadge("h1", {host}, tunnels),
              (RowDecorations::TunnelBadge{"error", "Remote · ssh: connect to host x port 22: Connection refused", true}));
    // Trying again after losing the host: still marked down, with why, until it answers.
    for (P phase : {P::reconnecting, P::connecting}) {
        // The new state carries no message, yet the badge still gives the ssh error: the last
        // failure outlives the change of phase. Before any failure, the same connecting phase read
        // "blocked".
        tunnel->setState({phase, {}});
        EXPECT_EQ(RowDecorations::remoteBadge("h1", {host}, tunnels),
                  (RowDecorations::TunnelBadge{"error", "Remote · Host down — reconnecting… ssh: connect to host x port 22: Connection refused", true}));
    }
    // Only a connection ends the down mark.
    tunnel->setState({P::connected, {}});
    EXPECT_FALSE(RowDecorations::remoteBadge("h1", {host}, tunnels).down);
}

}  // namespace
}  // namespace kestrune
