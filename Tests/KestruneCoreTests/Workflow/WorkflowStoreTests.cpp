/*
 * Exercises the store that keeps the boards and runs of each project path in a JSON file. Several
 * tests write through one store and then open another on the same root, which shows what reached
 * the disk and not just what is held in memory. Changes are announced through a shared
 * notification center and problems through a shared log sink, so a test that hooks into either has
 * to unhook before its local variables go away.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "Support/Log.h"
#include "TestSupport.h"
#include "Workflow/WorkflowStore.h"
#include "WorkflowTestBoards.h"

using namespace kestrune;
using namespace kestrune::testboards;
namespace fs = std::filesystem;

namespace {

// The offset in seconds decides the position of the run, since runs are listed by start time,
// newest first.
WorkflowRun runOf(const std::string& id, const std::string& boardID, int secondsAfter) {
    WorkflowRun r;
    r.id = id;
    r.boardID = boardID;
    r.trigger = "manual";
    r.startedAt = dates::fromUnixSeconds(1700000000 + secondsAfter);
    return r;
}

// The creation date is fixed and old, so a save that replaced it with the current time would be
// noticed.
WorkflowBoard named(const std::string& id) {
    auto b = board({agent("A")});
    b.id = id;
    b.createdAt = dates::fromUnixSeconds(1600000000);
    return b;
}

struct Observed {
    std::vector<WorkflowNotification> notes;
    std::vector<WorkflowNotificationCenter::Token> tokens;
    // The callbacks hold a pointer to this object, so it must stay where it was built until the
    // destructor has removed them.
    Observed() {
        for (const char* name : {workflowBoardsChanged, workflowRunChanged})
            tokens.push_back(WorkflowNotificationCenter::shared().addObserver(
                name, [this](const WorkflowNotification& n) { notes.push_back(n); }));
    }
    // The center outlives the test; without removal, later saves would call into a destroyed
    // object.
    ~Observed() {
        for (auto t : tokens) WorkflowNotificationCenter::shared().removeObserver(t);
    }
};

std::vector<std::string> runIDs(const std::vector<WorkflowRun>& runs) {
    std::vector<std::string> out;
    for (const auto& r : runs) out.push_back(r.id);
    return out;
}

}  // namespace

TEST(WorkflowStore, DefaultRootAndFileName) {
    WorkflowStore store;
    // KESTRUNE_ROOT must be set in the environment of the test process, because a null pointer
    // cannot be turned into a path.
    EXPECT_EQ(store.rootDirectory(), fs::path(getenv("KESTRUNE_ROOT")) / "workflows");
    auto name = store.fileURL("/p").filename().string();
    // Sixteen characters and ".json".
    EXPECT_EQ(name.size(), 21u);
    // The project path is not normalised: a trailing slash leads to a different file.
    EXPECT_NE(store.fileURL("/p"), store.fileURL("/p/"));
}

TEST(WorkflowStore, BoardsSaveInPlaceAndPersistSorted) {
    auto root = kestrune::testing::makeTempDir("wf") / "workflows";
    WorkflowStore store(root);
    Observed observed;
    EXPECT_TRUE(store.boards("/proj").empty());
    // Reading an unknown project creates nothing on disk; the folder appears with the first save.
    EXPECT_FALSE(fs::exists(root));

    store.save(named("one"), "/proj");
    store.save(named("two"), "/proj");
    auto before = store.boards("/proj")[0].updatedAt;
    auto changed = named("one");
    changed.name = "renamed";
    // Lets the clock move on, because the new updatedAt must be strictly later than the old one.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The id is already known, so the board is replaced where it stands and keeps its place before
    // "two".
    store.save(changed, "/proj");
    auto boards = store.boards("/proj");
    ASSERT_EQ(boards.size(), 2u);
    EXPECT_EQ(boards[0].name, "renamed");
    EXPECT_EQ(boards[0].createdAt, changed.createdAt);
    EXPECT_GT(boards[0].updatedAt, before);
    EXPECT_EQ(boards[1].id, "two");

    std::string text = kestrune::testing::readFile(store.fileURL("/proj"));
    // If "boards" were missing, find would return the largest possible position and the comparison
    // would fail.
    EXPECT_LT(text.find("\"boards\""), text.find("\"runs\""));
    EXPECT_LT(text.find("\"createdAt\""), text.find("\"groups\"")) << "keys are sorted";
    EXPECT_NE(text.find("\n  "), std::string::npos) << "pretty-printed";
    EXPECT_EQ(text.find(".tmp"), std::string::npos);
    // No temporary file may be left next to the saved one.
    for (const auto& entry : fs::directory_iterator(root)) EXPECT_EQ(entry.path().extension(), ".json");

    WorkflowStore reread(root);
    auto again = reread.boards("/proj");
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0].name, "renamed");
    // Compared as text because the file keeps whole seconds, while the first store still holds the
    // fraction.
    EXPECT_EQ(dates::iso8601(again[0].updatedAt), dates::iso8601(boards[0].updatedAt));

    // One notification for each of the three saves; the reads add none.
    ASSERT_EQ(observed.notes.size(), 3u);
    EXPECT_EQ(observed.notes[0].name, workflowBoardsChanged);
    EXPECT_EQ(observed.notes[0].object, "/proj");
}

TEST(WorkflowStore, RunsAreCappedSortedAndDeletedWithTheirBoard) {
    WorkflowStore store(kestrune::testing::makeTempDir("wf"));
    Observed observed;
    store.save(named("B"), "/p");
    // Fills board B up to the cap with starts from 100 to 149.
    for (int i = 0; i < 50; ++i) store.appendRun(runOf("r" + std::to_string(i), "B", 100 + i), "/p");
    store.appendRun(runOf("other", "C", 0), "/p");
    // Appended last but the oldest by start time, so this is the run that the cap drops, and r0
    // stays. It is announced all the same.
    store.appendRun(runOf("ancient", "B", 0), "/p");
    auto runs = store.runs("B", "/p");
    ASSERT_EQ(runs.size(), 50u);
    EXPECT_EQ(runs.front().id, "r49");
    EXPECT_EQ(runs.back().id, "r0");
    EXPECT_EQ(observed.notes.back().name, workflowRunChanged);
    EXPECT_EQ(observed.notes.back().object, "ancient");

    // A later start pushes out r0, now the oldest. The run of board C is not counted against B.
    store.appendRun(runOf("newest", "B", 1000), "/p");
    runs = store.runs("B", "/p");
    EXPECT_EQ(runs.front().id, "newest");
    EXPECT_EQ(runs.back().id, "r1");
    EXPECT_EQ(store.runs("C", "/p").size(), 1u);

    auto updated = runOf("unknown", "C", 5);
    // An unknown id is added rather than ignored; its start of 5 puts it ahead of "other" at 0.
    // The second update finds the id and replaces the run.
    store.updateRun(updated, "/p");
    EXPECT_EQ(runIDs(store.runs("C", "/p")), (std::vector<std::string>{"unknown", "other"}));
    updated.state = WorkflowRunState::succeeded;
    store.updateRun(updated, "/p");
    EXPECT_EQ(store.runs("C", "/p")[0].state, WorkflowRunState::succeeded);

    // The runs of the board go with it.
    store.deleteBoard("B", "/p");
    EXPECT_TRUE(store.boards("/p").empty());
    EXPECT_TRUE(store.runs("B", "/p").empty());
    size_t before = observed.notes.size();
    // Deleting an unknown board still sends one notification.
    store.deleteBoard("nothing", "/p");
    EXPECT_EQ(observed.notes.size(), before + 1);
}

TEST(WorkflowStore, EqualStartTimesKeepStoredOrderAndLoopStateSurvivesRestart) {
    auto root = kestrune::testing::makeTempDir("wf");
    {
        WorkflowStore store(root);
        auto a = runOf("a", "B", 10);
        auto b = runOf("b", "B", 10);
        b.startedAt += std::chrono::milliseconds(300);  // same second on disk
        b.loopRounds = std::map<std::string, int64_t>{{"L", 2}};
        store.appendRun(a, "/p");
        store.appendRun(b, "/p");
        // In memory the 300 ms make b the newer run.
        EXPECT_EQ(runIDs(store.runs("B", "/p")), (std::vector<std::string>{"b", "a"}));
    }
    WorkflowStore restarted(root);
    auto runs = restarted.runs("B", "/p");
    ASSERT_EQ(runs.size(), 2u);
    // The fraction is lost on disk, so both starts are equal after reloading. The run with loop
    // rounds is therefore picked by its id and not by its position.
    EXPECT_EQ(runs[0].startedAt, runs[1].startedAt);
    auto withRounds = runs[0].id == "b" ? runs[0] : runs[1];
    EXPECT_EQ(withRounds.loopRounds, (std::map<std::string, int64_t>{{"L", 2}}));
}

TEST(WorkflowStore, UnreadableFileIsKeptAsideBeforeItIsReplaced) {
    auto root = kestrune::testing::makeTempDir("wf");
    std::vector<std::string> logged;
    log::setSink([&](const std::string& line) { logged.push_back(line); });
    WorkflowStore store(root);
    auto path = store.fileURL("/p");
    // Valid JSON, but it does not decode as a store file, so it reads as an empty project.
    kestrune::testing::writeFile(path, R"({"boards": []})");  // no "runs"
    EXPECT_TRUE(store.boards("/p").empty());
    // This save replaces the file, so the old content has to be moved aside first.
    store.save(named("fresh"), "/p");
    // The sink refers to a local vector, so it is taken out before that vector is destroyed.
    log::setSink({});

    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(root))
        if (e.path() != path) aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    // The old text must survive unchanged, byte for byte.
    EXPECT_EQ(kestrune::testing::readFile(aside[0]), R"({"boards": []})");
    EXPECT_EQ(WorkflowStore(root).boards("/p").size(), 1u);
    EXPECT_FALSE(logged.empty());
}

TEST(WorkflowStore, ReloadsWhenAnotherWriterChangedTheFile) {
    auto root = kestrune::testing::makeTempDir("wf");
    // This store already holds the project in memory when the second one writes to the same file.
    WorkflowStore app(root);
    app.save(named("kept"), "/p");
    {
        WorkflowStore tool(root);
        auto converted = named("converted");
        tool.save(converted, "/p");
    }
    // The save has to pick up the other writer's board first; writing from memory alone would
    // leave two boards instead of three.
    app.save(named("later"), "/p");
    auto boards = WorkflowStore(root).boards("/p");
    ASSERT_EQ(boards.size(), 3u);
    EXPECT_EQ(boards[1].id, "converted");
}

TEST(WorkflowStore, FailedWriteKeepsTheChangeInMemoryAndIsLogged) {
    auto dir = kestrune::testing::makeTempDir("wf");
    auto root = dir / "blocked";
    // With a regular file in its place the folder cannot be created, whatever the permissions of
    // the user running the test.
    kestrune::testing::writeFile(root, "a file where the folder should be");
    std::vector<std::string> logged;
    log::setSink([&](const std::string& line) { logged.push_back(line); });
    WorkflowStore store(root);
    store.save(named("B"), "/p");
    log::setSink({});
    // Asked of the same store, since the board exists only in its memory.
    EXPECT_EQ(store.boards("/p").size(), 1u);
    bool reported = false;
    for (const auto& line : logged) reported |= line.find("not saved") != std::string::npos;
    EXPECT_TRUE(reported);
}


TEST(WorkflowServices, SlotsStartEmpty) {
    auto& services = WorkflowServices::shared();
    EXPECT_EQ(&services, &WorkflowServices::shared());
    // Holds only as long as nothing else in this process has filled the shared slots.
    EXPECT_EQ(services.store, nullptr);
    EXPECT_EQ(services.runner, nullptr);
    EXPECT_EQ(services.indexer, nullptr);
}
