/*
 * Checks the change counts and cost texts shown for compared panes: first the text helpers on
 * fixed values, then a live model over scratch git worktrees. update() sets which panes the model
 * follows and refreshAll() asks for new numbers. Results arrive through the Qt event loop, so the
 * tests wait for the label or for inFlight() to empty before they go on.
 */
#include <chrono>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include "ReviewTestSupport.h"
#include "Review/ComparisonStatModel.h"

namespace kestrune {
namespace {

using testing::git;
using testing::ScratchRepo;
using testing::writeFile;
namespace fs = std::filesystem;

TEST(ComparisonHeaderTextTest, DiffLabelsAndCosts) {
    EXPECT_EQ(ComparisonStatModel::diffLabel(std::nullopt), "\u2026");
    EXPECT_EQ(ComparisonStatModel::diffLabel(DiffStat{}), "no diff");
    // The label is built from the second and third numbers, 120 and 7; the leading 4 does not
    // appear. The sign before 7 is U+2212, not a hyphen.
    EXPECT_EQ(ComparisonStatModel::diffLabel(DiffStat{4, 120, 7}), "+120 \u22127");
    // A count of 0 yields no text at all, even with a cost at hand.
    EXPECT_EQ(ComparisonStatModel::costText(0, "0", std::string("$0.41")), std::nullopt);
    EXPECT_EQ(ComparisonStatModel::costText(12300, "12.3k", std::string("$0.41")), "12.3k \u00b7 $0.41");
    EXPECT_EQ(ComparisonStatModel::costText(12300, "12.3k", std::nullopt), "12.3k");
}

TEST(ComparisonStatModelTest, KeepsOneComputationPerPaneAndDropsPanesThatLeave) {
    testing::reviewApp();
    ScratchRepo r;
    const std::string a = r.worktree("a"), b = r.worktree("b");
    writeFile(fs::path(a) / "file.txt", "one\ntwo\nthree\nfour\n");
    auto model = std::make_unique<ComparisonStatModel>();
    model->update({{"A", r.path(), a}, {"B", r.path(), b}});
    EXPECT_EQ(model->started(), 2);
    // Every segment reads "…" until its numbers arrive.
    EXPECT_EQ(model->diffLabels().value("A").toString().toStdString(), "\u2026");
    model->refreshAll();
    // A pane whose computation is still running is not started again, so the count stays at 2.
    EXPECT_EQ(model->started(), 2);  // both still running
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->byPane().size() == 2 && model->inFlight().empty(); }, 10000));
    EXPECT_EQ(model->diffLabels().value("A").toString().toStdString(), "+2 \u22120");
    EXPECT_EQ(model->diffLabels().value("B").toString().toStdString(), "no diff");

    // A failure keeps the last numbers.
    git(r.repo, {"worktree", "remove", "--force", "--", a});
    model->refreshAll();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->inFlight().empty(); }, 10000));
    EXPECT_EQ(model->diffLabels().value("A").toString().toStdString(), "+2 \u22120");

    model->update({{"B", r.path(), b}});
    EXPECT_EQ(model->byPane().count("A"), 0u);
    // Released mid-computation: the result is dropped without harm.
    model.reset();
    QTest::qWait(300);
}

// A file an agent adds shows in its numbers soon after, without the timed refresh: at the top,
// in a folder that was there, and in one made after the watch began.
TEST(ComparisonStatModelTest, ANewUntrackedFileCountsWithoutWaitingForTheTimer) {
    testing::reviewApp();
    ScratchRepo r;
    const std::string a = r.worktree("a");
    fs::create_directories(fs::path(a) / "src");
    ComparisonStatModel model;
    model.update({{"A", r.path(), a}});
    // An hour is far beyond the 30 s waits below, so a label that changes in time cannot owe it to
    // the timer.
    model.setRefreshInterval(std::chrono::hours(1));
    auto label = [&] { return model.diffLabels().value("A").toString().toStdString(); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return label() == "no diff" && model.inFlight().empty(); }, 10000)) << label();
    // The files stay in place from step to step, so the totals add up: 1, then 1 + 2 = 3, then 3 +
    // 1 = 4.
    struct Step {
        fs::path file;
        std::string content, shows;
    } steps[] = {{"top.txt", "one\n", "+1 \u22120"},
                 {"src/inner.txt", "two\nthree\n", "+3 \u22120"},
                 {"docs/later/more.txt", "four\n", "+4 \u22120"}};
    for (const auto& step : steps) {
        writeFile(fs::path(a) / step.file, step.content);
        EXPECT_TRUE(QTest::qWaitFor([&] { return label() == step.shows; }, 30000)) << step.file << ": " << label();
    }
}

}  // namespace
}  // namespace kestrune
