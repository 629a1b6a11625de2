#include <gtest/gtest.h>

#include <QProcess>
#include <QTest>

#include "PaneAreaTestSupport.h"
#include "PaneArea/PaneDigestStore.h"
#include "PaneArea/PaneProgressStore.h"
#include "PaneArea/ProcessTree.h"

namespace kestrune {
namespace {

using K = AgentPane::Kind;
using testing::pumpUntil;

TEST(PaneDigestStore, TheNewestRefreshHasTheLastWord) {
    testing::shellApp();  // the delayed reads run on the event loop
    std::string reply = "first\n  reply";
    PaneDigestStore store([&](const std::string&, K, const std::string&) { return std::optional<std::string>(reply); });
    store.refresh("t", K::terminal, "/tmp");
    store.refresh("b", K::browser, "/tmp");
    EXPECT_TRUE(store.byPane().empty());
    EXPECT_FALSE(store.generation("t"));

    store.refresh("p", K::claude, "/tmp");
    EXPECT_EQ(store.byPane().at("p").text, "first reply");
    reply = std::string(500, 'x');
    store.refresh("p", K::claude, "/tmp");
    EXPECT_EQ(store.byPane().at("p").text, std::string(200, 'x') + "\u2026");
    reply = "after the second";
    // Only the second refresh's delayed read applies; a blank reply never replaces a digest.
    ASSERT_TRUE(pumpUntil([&] { return store.byPane().at("p").text == "after the second"; }, std::chrono::seconds(3)));
    reply = "   ";
    store.refresh("p", K::claude, "/tmp");
    EXPECT_EQ(store.byPane().at("p").text, "after the second");

    // A pane forgotten before its delayed read gets nothing; forgetting restarts its count.
    store.refresh("q", K::codex, "/tmp");
    store.forget("q");
    QTest::qWait(1200);
    EXPECT_FALSE(store.byPane().count("q"));
    store.refresh("q", K::codex, "/tmp");
    EXPECT_EQ(store.generation("q"), 1);
}

TEST(PaneProgressStore, ClaudePanesGetTheirNewestValidChecklist) {
    auto todo = [](const std::string& todos) {
        return R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"TodoWrite","input":{"todos":[)" + todos +
               "]}}]}}\n";
    };
    std::string tail = todo(R"({"content":"a","status":"completed"},{"content":"b","status":"completed"},)"
                            R"({"content":"c","status":"in_progress","activeForm":"Doing c"},)"
                            R"({"content":"d","status":"pending"},{"content":"e","status":"pending"},)"
                            R"({"content":"f","status":"pending"},{"content":"g","status":"pending"})") +
                       todo(R"({"content":"x","status":"later"})");
    int reads = 0, changes = 0;
    PaneProgressStore store([&](const std::string&, const std::string&) {
        ++reads;
        return std::optional<std::string>(tail);
    });
    QObject::connect(&store, &PaneProgressStore::changed, [&] { ++changes; });
    store.refresh("codex", K::codex, "/tmp");
    EXPECT_EQ(reads, 0);
    store.refresh("p", K::claude, "/tmp");
    store.refresh("p", K::claude, "/tmp");
    EXPECT_EQ(changes, 1);
    const auto& progress = store.byPane().at("p");
    EXPECT_EQ(PaneProgressStore::label(progress), "2/7");
    EXPECT_EQ(PaneProgressStore::help(progress), "2 of 7 plan steps done");
    EXPECT_EQ(PaneProgressStore::stepLabel(progress.steps[2]), "Doing c");
    EXPECT_EQ(PaneProgressStore::stepLabel(progress.steps[3]), "d");
    store.remove("p");
    EXPECT_TRUE(store.byPane().empty());
}

TEST(ProcessTree, NamesTheProgramsAndArgumentsBelowAProcess) {
    QProcess parent;
    parent.start("/bin/sh", {"-c", "/bin/sh -c 'sleep 30; true' & wait"});
    ASSERT_TRUE(parent.waitForStarted());
    pid_t pid = pid_t(parent.processId());
    std::set<std::string> all;
    ASSERT_TRUE(pumpUntil([&] {
        all = ProcessTree::descendantCommandBasenames(pid, 6);
        return all.count("sleep") > 0;
    }));
    EXPECT_TRUE(all.count("sh"));
    EXPECT_TRUE(all.count("-c"));
    EXPECT_TRUE(all.count("sleep 30; true"));
    auto children = ProcessTree::descendantCommandBasenames(pid, 1);
    EXPECT_FALSE(children.count("sleep"));  // a grandchild
    EXPECT_TRUE(children.count("sleep 30; true"));
    for (int bad : {0, -1}) EXPECT_TRUE(ProcessTree::descendantCommandBasenames(bad, 6).empty());
    EXPECT_TRUE(ProcessTree::descendantCommandBasenames(pid, 0).empty());
    parent.kill();
    parent.waitForFinished();
}

}  // namespace
}  // namespace kestrune
