/*
 * Drives CreateWorkspaceController without showing a window, against real folders and a real git,
 * and reads each outcome from the return value of create(), the onCreate callback and the disk. A
 * true return means the sheet may close; whether a folder was added is a separate matter, told by
 * onCreate. The parent folder is kept in the shared UserDefaults, so what one sheet or test stores
 * there can reach the next.
 */
#include <gtest/gtest.h>

#include "../Platform/AnsweredTask.h"

#include <cstdlib>
#include <filesystem>

#include "../Shell/ShellTestApp.h"
#include "MainWindow/CreateWorkspaceController.h"
#include "Support/UserDefaults.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

class CreateWorkspaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::shellApp();
        // A parent stored earlier would otherwise replace the default one the first test expects.
        UserDefaults::standard().remove(CreateWorkspaceController::parentKey);
    }
    // Runs after a failed assertion too, so a broken git config cannot reach the git runs of later
    // tests.
    void TearDown() override { ::unsetenv("GIT_CONFIG_GLOBAL"); }
};

TEST_F(CreateWorkspaceTest, CreatesUnderTheDefaultParentAndRefusesRepeatsAndEscapes) {
    CreateWorkspaceController sheet;
    fs::path parent = fs::path(std::getenv("HOME")) / "Developer";
    // A demo folder left by an earlier run would make the first create() answer "Already exists".
    fs::remove_all(parent);
    EXPECT_EQ(sheet.parentPath().toStdString(), parent.string());
    std::vector<fs::path> created;
    sheet.onCreate = [&](const fs::path& folder) { created.push_back(folder); };

    // Blanks alone count as no name, and create() refuses them itself instead of relying on
    // canCreate().
    sheet.setName(" \t ");
    EXPECT_FALSE(sheet.canCreate());
    EXPECT_FALSE(sheet.create());
    EXPECT_TRUE(created.empty());

    sheet.setName("  demo  ");
    EXPECT_TRUE(sheet.create());  // git initialised: the sheet closes
    ASSERT_EQ(created, std::vector<fs::path>{parent / "demo"});
    EXPECT_TRUE(fs::is_directory(parent / "demo" / ".git"));
    EXPECT_FALSE(sheet.gitFailedNote());

    struct Case {
        const char* name;
        std::string error;
    };
    // This case needs the folder created just above.
    for (const Case& c : {Case{"demo", "Already exists: " + (parent / "demo").string()},
                          Case{"a/b", "workspace name must be a plain folder name"},
                          Case{"..", "workspace name must be a plain folder name"}}) {
        sheet.setName(c.name);
        EXPECT_FALSE(sheet.create()) << c.name;
        EXPECT_EQ(sheet.errorText().toStdString(), c.error);
    }
    // A refused "a/b" must not leave its first part behind.
    EXPECT_FALSE(fs::exists(parent / "a"));
    EXPECT_EQ(created.size(), 1u);

    sheet.reset();
    EXPECT_TRUE(sheet.name().isEmpty());
    EXPECT_TRUE(sheet.errorText().isEmpty());
}

TEST_F(CreateWorkspaceTest, AFailedGitInitAddsTheFolderOnceAndLeavesOnlyClose) {
    auto root = testing::makeTempDir("create");
    UserDefaults::standard().setString(CreateWorkspaceController::parentKey, root.string());
    auto badConfig = root / "bad-gitconfig";
    // The section header is never closed, so git fails on reading its config while the folder
    // itself can still be made.
    testing::writeFile(badConfig, "[this is not config\n");
    ::setenv("GIT_CONFIG_GLOBAL", badConfig.c_str(), 1);

    CreateWorkspaceController sheet;
    int calls = 0;
    sheet.onCreate = [&](const fs::path&) { ++calls; };
    sheet.setName("nogit");
    EXPECT_FALSE(sheet.create());
    EXPECT_TRUE(sheet.gitFailedNote());
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(fs::is_directory(root / "nogit"));
    EXPECT_TRUE(sheet.create());  // Return now only closes
    EXPECT_EQ(calls, 1);
}

TEST_F(CreateWorkspaceTest, AChosenParentIsRememberedAcrossSheets) {
    auto chosen = testing::makeTempDir("parent");
    {
        CreateWorkspaceController sheet;
        QString before = sheet.parentPath();
        sheet.chooseFolder = [] { return testing::answered(std::optional<std::string>()); };  // cancelled
        sheet.choose();
        EXPECT_EQ(sheet.parentPath(), before);
        sheet.chooseFolder = [&] { return testing::answered(std::optional<std::string>(chosen.string())); };
        sheet.choose();
    }
    // The first sheet is gone, so the folder can only come from what it stored.
    CreateWorkspaceController next;
    EXPECT_EQ(next.parentPath().toStdString(), chosen.string());
}

}  // namespace
}  // namespace kestrune
