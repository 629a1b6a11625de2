/*
 * Saves workspace states to a throwaway UserDefaults and loads them again, with attention to what
 * happens to the bytes already stored. A state that cannot be encoded leaves the stored form
 * alone, an equal one causes no write, and one that cannot be read is copied to a file before it
 * is replaced. The steps within each test build on the stored value left by the step before.
 */
#include <gtest/gtest.h>

#include "Support/AtomicFile.h"
#include "Support/UserDefaults.h"
#include "Workspace/InstanceRoot.h"
#include "Workspace/WorkspaceStateStorage.h"

using namespace kestrune;

TEST(WorkspaceStateStorage, SavesAndLoads) {
    auto defaults = UserDefaults::throwaway();
    EXPECT_EQ(WorkspaceStateStorage::load(*defaults), std::nullopt);
    WorkspaceState s = WorkspaceState::preview();
    s.spaces[0].tabs[0].paneSplitFractions["a|b"] = {0.5, 0.5};
    ASSERT_TRUE(WorkspaceStateStorage::save(s, *defaults));
    EXPECT_EQ(WorkspaceStateStorage::load(*defaults), s);

    // JSON has no form for NaN, so the save has to fail instead of storing a state that would not
    // read back.
    s.spaces[0].tabs[0].paneSplitFractions["a|b"] = {0.5, NAN};
    EXPECT_FALSE(WorkspaceStateStorage::save(s, *defaults));
    EXPECT_EQ(WorkspaceStateStorage::load(*defaults)->spaces[0].tabs[0].paneSplitFractions.at("a|b"),
              (std::vector<double>{0.5, 0.5}));  // the previous form stays
}

// Saving what is stored already writes nothing; a change is written.
TEST(WorkspaceStateStorage, SavingTheStoredStateAgainWritesNothing) {
    auto defaults = UserDefaults::throwaway();
    int writes = 0;
    // Adds 1 for each write to the state's own key; writes to other keys do not count.
    defaults->addObserver([&](const std::string& key) { writes += key == WorkspaceStateStorage::defaultsKey; });
    WorkspaceState s = WorkspaceState::preview();
    ASSERT_TRUE(WorkspaceStateStorage::save(s, *defaults));
    ASSERT_TRUE(WorkspaceStateStorage::save(s, *defaults));
    EXPECT_EQ(writes, 1);
    s.spaces[0].name = "renamed";
    ASSERT_TRUE(WorkspaceStateStorage::save(s, *defaults));
    EXPECT_EQ(writes, 2);
    EXPECT_EQ(WorkspaceStateStorage::load(*defaults), s);
}

TEST(WorkspaceStateStorage, KeepsAnUnreadableStateBeforeWritingOverIt) {
    auto defaults = UserDefaults::throwaway();
    // Well-formed JSON with an unknown tint, which is enough to make the entire state unreadable.
    std::string broken = R"({"spaces":[{"id":"x","name":"x","detail":"","tint":{"teal":{}}}],"selectedSpaceID":"x"})";
    defaults->setData(WorkspaceStateStorage::defaultsKey, broken);
    EXPECT_EQ(WorkspaceStateStorage::load(*defaults), std::nullopt);
    // Kept as soon as it is found unreadable, so that the user can be told where.
    auto kept = WorkspaceStateStorage::lastKeptUnreadableFile();
    ASSERT_TRUE(kept);
    EXPECT_EQ(files::read(*kept), broken);
    // The unreadable bytes are still stored at this point, so the save meets them a second time
    // before writing over them.
    ASSERT_TRUE(WorkspaceStateStorage::save(WorkspaceState::preview(), *defaults));
    EXPECT_EQ(WorkspaceStateStorage::lastKeptUnreadableFile(), kept);  // the same bytes kept once
    EXPECT_EQ(kept->parent_path(), workspace::instanceRoot());
    EXPECT_TRUE(kept->filename().string().starts_with("workspace-state.unreadable-"));
    EXPECT_EQ(files::read(*kept), broken);
    EXPECT_EQ(WorkspaceStateStorage::load(*defaults), WorkspaceState::preview());
}

TEST(WorkspaceStateStorage, AStateNestedPastTheLimitIsUnreadableNotACrash) {
    auto defaults = UserDefaults::throwaway();
    // The brackets are balanced, 60,000 deep. A reader that calls itself for each level could run
    // out of stack here, so the load must give up at a depth limit and return nothing.
    std::string deep = R"({"spaces":)" + std::string(60'000, '[') + std::string(60'000, ']') + R"(,"selectedSpaceID":"x"})";
    defaults->setData(WorkspaceStateStorage::defaultsKey, deep);
    EXPECT_EQ(WorkspaceStateStorage::load(*defaults), std::nullopt);
    auto kept = WorkspaceStateStorage::lastKeptUnreadableFile();
    ASSERT_TRUE(kept);
    // The copy holds the full text, although the reader did not get through it.
    EXPECT_EQ(files::read(*kept), deep);
}
