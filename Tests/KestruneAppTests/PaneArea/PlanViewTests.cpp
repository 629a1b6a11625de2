/*
 * Takes one plan file through rendering, watching and pane bookkeeping in a single test whose
 * steps build on each other. The first render writes a page under the instance root, and later
 * edits must reach that same page through the watching controller. The update count runs on
 * through the whole test, so each step relies on the total left by the one before.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "Support/AppPaths.h"
#include "Orchestration/PlanClaims.h"
#include "PaneAreaTestSupport.h"
#include "PaneArea/PlanViewController.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using testing::pumpUntil;
using testing::readFile;
using testing::writeFile;

const char* plan = "# Plan\n### Task 1: first\n- [x] a\n- [ ] b\n### Task 2: second\n- [ ] c\n";

TEST(PlanView, PagesGoToTheCacheAndFollowTheLastChangeOfABurst) {
    testing::shellApp();
    fs::path dir = testing::makeTempDir("plans");
    std::string path = (dir / "plan.md").string();
    writeFile(path, plan);
    writeFile(dir / "plan.html", "the user's own page");
    // Claims live in a shared object that outlasts this test, hence the removeAll() at the end.
    PlanClaims::shared().claim(path, 1, "p1", std::string("nexus"), std::string("feat/x"), dates::now());
    PlanClaims::shared().claim(path, 2, "p2", std::string("orbit"), std::nullopt, dates::now());

    auto doc = PlanViewController::renderNow(path);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->tasks.size(), 2u);
    fs::path page = PlanViewController::pageFile(path);
    EXPECT_EQ(page.parent_path(), AppPaths::instanceRoot() / "plan-pages");
    EXPECT_NE(readFile(page).find("nexus"), std::string::npos);
    EXPECT_EQ(readFile(dir / "plan.html"), "the user's own page");
    auto states = PlanViewController::states(path, *doc);
    EXPECT_EQ(states.at(2).landing, PlanTaskState::Landing::unknown());

    PlanViewController controller;
    QSignalSpy updated(&controller, &PlanViewController::updated);
    controller.watch(path);
    // Watching the same path again must not add a second update for a burst; the count of 1 below
    // checks it.
    controller.watch(path);
    EXPECT_TRUE(controller.isWatching(path));
    writeFile(path, std::string(plan) + "### Task 3: third\n- [ ] d\n");
    QTest::qWait(300);
    writeFile(path, std::string(plan) + "### Task 3: third\n- [ ] d\n### Task 4: fourth\n- [ ] e\n");
    ASSERT_TRUE(pumpUntil([&] { return updated.count() >= 1; }, std::chrono::seconds(5)));
    // Leaves time for a late second update to show itself before the count is read.
    QTest::qWait(1300);
    EXPECT_EQ(updated.count(), 1);  // one render, after the burst
    EXPECT_NE(readFile(page).find("fourth"), std::string::npos);

    // A save by rename is still seen.
    writeFile(dir / "plan.md.tmp", std::string(plan) + "### Task 5: renamed in\n- [ ] f\n");
    fs::rename(dir / "plan.md.tmp", path);
    ASSERT_TRUE(pumpUntil([&] { return updated.count() == 2; }, std::chrono::seconds(5)));
    EXPECT_NE(readFile(page).find("renamed in"), std::string::npos);

    // A plan that no longer reads as text keeps its page and announces nothing.
    std::string before = readFile(page);
    writeFile(path, "\xff\xfe broken");
    // A rejected change sends no signal to wait for, so the test waits a fixed time and then looks
    // for no effect.
    QTest::qWait(1600);
    EXPECT_EQ(updated.count(), 2);
    EXPECT_EQ(readFile(page), before);

    // A recorded pane that was closed is not reused.
    controller.setPane(path, "pane-1");
    EXPECT_EQ(controller.pane(path, [](const std::string&) { return true; }), "pane-1");
    EXPECT_EQ(controller.pane(path, [](const std::string&) { return false; }), std::nullopt);
    // The false answer above made the controller forget the pane, so even a predicate that accepts
    // everything finds none.
    EXPECT_EQ(controller.pane(path, [](const std::string&) { return true; }), std::nullopt);
    PlanClaims::shared().removeAll();
}

}  // namespace
}  // namespace kestrune
