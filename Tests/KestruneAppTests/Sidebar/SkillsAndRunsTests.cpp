/*
 * Tests the skills and runs tabs through the sidebar view and compares what is drawn with the
 * stores, the workspace state and the project folder. The SkillsTab fixture replaces the file
 * chooser by one that returns a path the test has set, so an import runs from the add menu to the
 * listed skill without a dialog. The runs tests show the panel first, then put scratch stores into
 * the controller's services and call appeared(). Many effects arrive later, so the tests pump
 * events until they show. Whatever is reached through shared() outlives a single test, which is
 * why some tests clear it.
 */
#include <gtest/gtest.h>

#include <QColor>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QProcess>
#include <fstream>
#include <future>
#include <unistd.h>
#include <sys/stat.h>
#include <tuple>

#include "Orchestration/RunHistoryStore.h"
#include "Panes/AttentionAcks.h"
#include "Support/AtomicFile.h"
#include "Panes/SkillNoticeCenter.h"
#include "Review/PendingMergeCenter.h"
#include "Sidebar/RunsPanelController.h"
#include "Sidebar/SkillsSectionController.h"
#include "SidebarTestSupport.h"
#include "Workspace/BuiltinSkills.h"
#include "Workspace/UserSkillStore.h"
#include "Workspace/UserSkills.h"
#include "Workflow/WorkflowStore.h"
#include "WorkflowEngine/WorkflowRunner.h"

namespace kestrune {
namespace {

using namespace sidebartest;
using testing::SidebarFixture;
using testing::pumpUntil;

// A zip of the given members, made by Python's zipfile.
void makeZip(const std::filesystem::path& zip, const std::vector<std::pair<std::string, std::string>>& members) {
    // The zip's path is passed as an argument, while names and texts are written into the script
    // as JSON strings, which Python reads as string literals for the plain text used here. A
    // newline in a text becomes an escape and so does not break the script's line.
    std::string script = "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\n";
    for (const auto& [name, text] : members) script += "z.writestr(" + Json(name).dump() + "," + Json(text).dump() + ")\n";
    script += "z.close()\n";
    QProcess p;
    p.start("/usr/bin/python3", {"-c", QString::fromStdString(script), QString::fromStdString(zip.string())});
    // A failure here returns from the helper only: the caller goes on without a usable zip.
    ASSERT_TRUE(p.waitForFinished(10000));
    ASSERT_EQ(p.exitCode(), 0);
}

// Each test starts on the skills tab with the curated list folded and an empty folder for the
// user's skills. The api workspace has a real project folder, so what a switch writes can be
// checked on disk.
class SkillsTab : public ::testing::Test {
protected:
    SkillsTab()
        : project(testing::makeTempDir("project")),
          f(stateOf({space("api", {tab("one", {pane("c1", K::claude), pane("t1", K::terminal)})}, false, project.string()),
                     space("web", {}, false, testing::makeTempDir("web").string())},
                    "api")) {
        // Set before show(), so the view does not start on the user's own skills. The override
        // holds for the whole process, hence the destructor lifts it.
        UserSkillStore::setRootOverride(testing::makeTempDir("skills-root"));
        UserDefaults::standard().setString(RightSidebarController::tabKey, "skills");
        f.show();
        QQuickItem* view = f.waitFor("SkillsSectionView");
        // ASSERT cannot be used in a constructor, so a missing view leaves skills null and each
        // test checks it first.
        skills = view ? view->property("controller").value<SkillsSectionController*>() : nullptr;
        // Folding the curated list brings the user's section into view.
        f.clickOn("CuratedHeader");
        EXPECT_FALSE(skills && skills->curatedExpanded());
        if (skills)
            skills->services.chooseFile = [this](const std::string& kind, const std::string&) -> std::optional<std::string> {
                // The answer is whatever chosen holds at the time of the click, so a test sets it
                // before importThrough(); while unset, it answers with no file.
                chosenKinds.push_back(kind);
                return chosen;
            };
    }
    ~SkillsTab() override { UserSkillStore::setRootOverride(std::nullopt); }
    // Returns once importing() is false, whether skills were added or the import was refused; the
    // caller tells the two apart by userSkills() and importError.
    void importThrough(const QString& item) {
        f.clickOn("AddSkillButton");
        f.clickOn(item);
        ASSERT_TRUE(pumpUntil([&] { return !skills->importing(); }));
    }

    // Declared before f, whose state takes this folder's path: members are built in the order of
    // their declaration.
    std::filesystem::path project;
    SidebarFixture f;
    SkillsSectionController* skills = nullptr;
    std::optional<std::string> chosen;
    std::vector<std::string> chosenKinds;
};

TEST_F(SkillsTab, ImportsFromAZipAndAFileInAFolderListSkillsSwitchedOff) {
    ASSERT_NE(skills, nullptr);
    const auto dir = testing::makeTempDir("zips");
    // Tidy is named by its front matter and Careful by its heading, so both ways to a name are
    // covered.
    makeZip(dir / "pack.zip", {{"one/SKILL.md", "---\nname: Tidy\ndescription: Keep it tidy\n---\nTidy up."},
                               {"two/SKILL.md", "# Careful\n\nThink twice."}});
    chosen = (dir / "pack.zip").string();
    importThrough("AddSkillFromZip");
    EXPECT_EQ(chosenKinds.back(), "zip");
    ASSERT_EQ(skills->userSkills().size(), 2u);
    // The archive holds Tidy first, so the order of the list is not that of the zip.
    EXPECT_EQ(skills->userSkills()[0].name, "Careful");  // in folder-name order
    EXPECT_EQ(skills->userSkills()[1].name, "Tidy");
    // Importing must not switch a skill on: neither ID may be in the api workspace's active set.
    for (const auto& s : skills->userSkills()) EXPECT_FALSE(f.window->state().spaces[0].activeSkillIDs.count(s.id));

    const auto folder = testing::makeTempDir("skill-folder");
    testing::writeFile(folder / "SKILL.md", "---\nname: Review\n---\nReview every diff.");
    chosen = (folder / "SKILL.md").string();
    importThrough("AddSkillFromFile");
    EXPECT_EQ(skills->userSkills().size(), 3u);
    EXPECT_NE(f.waitFor("SkillRow_" + QString::fromStdString(skills->userSkills().back().id)), nullptr);

    // A zip with no skill says so in the section.
    makeZip(dir / "empty.zip", {{"README.md", "nothing"}});
    chosen = (dir / "empty.zip").string();
    importThrough("AddSkillFromZip");
    EXPECT_NE(f.waitFor("SkillsImportError"), nullptr);
    EXPECT_EQ(skills->property("importError").toString(), "No SKILL.md found in there.");
    EXPECT_EQ(skills->userSkills().size(), 3u);
}

// A picked file past its kind's limit, a FIFO or a SKILL.md that is no UTF-8 is not read: the
// section says which and why, and nothing is added. One at the limit goes in.
TEST_F(SkillsTab, APickedFilePastItsLimitIsRefusedWithALineSayingWhy) {
    ASSERT_NE(skills, nullptr);
    const auto dir = testing::makeTempDir("picked");
    // The heading line takes 6 bytes, so with maxBytes + 1 - 6 letters the file is exactly one
    // byte over the limit.
    testing::writeFile(dir / "big.md", "# Big\n" + std::string(UserSkills::maxBytes + 1 - 6, 'a'));
    // The byte e9 opens a three-byte UTF-8 sequence, and here nothing follows it.
    testing::writeFile(dir / "latin1.md", "# caf\xe9");
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here: an
    // import that simply opened the path would hang instead of giving a reason.
    ASSERT_EQ(::mkfifo((dir / "pipe.md").c_str(), 0600), 0);
    {
        // The block ends the stream's life, so the file is closed at its full size before an
        // import looks at it.
        std::ofstream zip(dir / "huge.zip");
        zip.seekp(std::streamoff(files::caps::document));
        zip.put('\0');  // sparse: one byte past the limit
    }
    // The first and last files are one byte over, yet the lines read 101 KB against 100 KB and 8.4
    // MB against 8.3 MB. The two numbers have to differ, or the reason given would contradict
    // itself.
    const std::tuple<const char*, const char*, const char*> refused[] = {
        {"big.md", "AddSkillFromFile", "big.md was not read: it is 101 KB, more than the 100 KB a skill file may hold."},
        {"latin1.md", "AddSkillFromFile", "latin1.md was not read: it is not UTF-8 text."},
        {"pipe.md", "AddSkillFromFile", "pipe.md was not read: it is not a regular file."},
        {"huge.zip", "AddSkillFromZip", "huge.zip was not read: it is 8.4 MB, more than the 8.3 MB a skill archive may hold."},
    };
    for (const auto& [name, through, line] : refused) {
        SCOPED_TRACE(name);
        chosen = (dir / name).string();
        importThrough(through);
        EXPECT_NE(f.waitFor("SkillsImportError"), nullptr);
        EXPECT_EQ(skills->property("importError").toString().toStdString(), line);
        EXPECT_TRUE(skills->userSkills().empty());
    }
    // The heading line takes 5 bytes here, so the file holds exactly maxBytes: the limit itself is
    // still allowed.
    testing::writeFile(dir / "at-limit.md", "# At\n" + std::string(UserSkills::maxBytes - 5, 'a'));
    chosen = (dir / "at-limit.md").string();
    importThrough("AddSkillFromFile");
    ASSERT_EQ(skills->userSkills().size(), 1u);
    EXPECT_EQ(skills->userSkills()[0].name, "At");
}

// The resident set of this process, in bytes.
size_t residentBytes() {
    // On Linux this file counts in pages: the first number is the total size, the second the
    // resident set. With pages of 4096 bytes, 1000 resident pages give 4,096,000. If it cannot be
    // read, the result is 0.
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * size_t(::sysconf(_SC_PAGESIZE));
}

// A SKILL.md far past the limit (10.9 MB, a million front-matter keys) is not read: the section
// lists the other skills, says which file it left out and why, and the store is read off the
// GUI thread.
TEST_F(SkillsTab, AnOversizedSkillIsSkippedWithALineSayingWhy) {
    ASSERT_NE(skills, nullptr);
    std::string huge = "---\n";
    for (int i = 0; i < 1'000'000; ++i) huge += "k" + std::to_string(i) + ": v\n";
    huge += "---\nBody.\n";
    // Each key line has 5 fixed characters and the digits of i. The digits from 0 to 999999 add up
    // to 5,888,890, the fixed characters to 5,000,000 and the lines around them to 14, which gives
    // 10,888,904 and reads as 10.9 MB.
    ASSERT_EQ(huge.size(), size_t(10'888'904));
    testing::writeFile(UserSkillStore::dir() / "huge" / "SKILL.md", huge);
    testing::writeFile(UserSkillStore::dir() / "small" / "SKILL.md", "---\nname: Small\n---\nBe brief.");
    // The string is given back before the baseline is taken; otherwise its memory could be used
    // again by the load and hide the growth the test looks for.
    huge.clear();
    huge.shrink_to_fit();
    const size_t before = residentBytes();
    testing::LogCapture logs;
    int loaded = 0;
    // Connected before appeared(), so the signal of that load cannot be missed. The count also
    // tells the second load from the first.
    QObject::connect(skills, &SkillsSectionController::skillsLoaded, [&] { ++loaded; });
    skills->appeared();
    ASSERT_TRUE(pumpUntil([&] { return loaded == 1; }));
    ASSERT_EQ(skills->userSkills().size(), 1u);
    EXPECT_EQ(skills->userSkills()[0].name, "Small");
    const std::string line = "skills/huge/SKILL.md was skipped: it is 10.9 MB, more than the 1.0 MB a skill may hold.";
    EXPECT_EQ(skills->property("skipped").toStringList(), QStringList{QString::fromStdString(line)});
    EXPECT_EQ(logs.matching("Skills: " + line).size(), 1u);
    // Leaves 20 MiB for ordinary growth; holding the text and a million parsed keys would go
    // beyond that.
    EXPECT_LT(residentBytes(), before + (size_t(20) << 20));
    // The line shows in the section, where the list is.
    QQuickItem* shown = f.waitFor("SkillsSkippedLine");
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->property("message").toString().toStdString(), line);
    // A picture is saved only when the environment variable names a folder; the checks do not
    // depend on it.
    if (const char* dir = std::getenv("KESTRUNE_SCREENSHOTS")) f.view->grabWindow().save(QString(dir) + "/skills-skipped.png");
    // Seen again, it is told in the log once.
    skills->appeared();
    ASSERT_TRUE(pumpUntil([&] { return loaded == 2; }));
    EXPECT_EQ(logs.matching("Skills: " + line).size(), 1u);
}

// From the add menu, the GitHub prompt opens with the keyboard in its URL field; Escape closes
// it, except while an import runs (Cancel is off then too).
TEST_F(SkillsTab, TheGitHubPromptTakesTheKeyboardAndEscapeClosesIt) {
    ASSERT_NE(skills, nullptr);
    // Key events and active focus need an active window, so the test waits for that before it
    // types.
    f.view->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.view.get()));
    auto urlHasFocus = [&] {
        QQuickItem* focused = f.view->activeFocusItem();
        return focused && focused->objectName() == "GitHubSkillURL";
    };
    f.clickOn("AddSkillButton");
    f.clickOn("AddSkillFromGitHub");
    ASSERT_TRUE(pumpUntil(urlHasFocus));
    // Nothing is clicked before typing, so the text arrives only if the prompt gave its field the
    // focus.
    for (char c : std::string("owner/repo")) QTest::keyClick(f.view.get(), c);
    EXPECT_EQ(f.find("GitHubSkillURL")->property("text").toString(), "owner/repo");
    QTest::keyClick(f.view.get(), Qt::Key_Escape);
    ASSERT_TRUE(pumpUntil([&] { return !skills->property("showGitHubPrompt").toBool() && !f.find("GitHubSkillURL"); }));

    skills->openGitHubPrompt();
    ASSERT_TRUE(pumpUntil(urlHasFocus));
    // The text typed before Escape must not come back when the prompt opens again.
    EXPECT_EQ(f.find("GitHubSkillURL")->property("text").toString(), "");
    // The import waits on this future, so it is certain to be running when Escape is pressed. The
    // future is shared because a lambda holding a plain std::future could not be copied.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    skills->runImport(false, [released]() -> Result<void, std::string> {
        released.wait();
        return {};
    });
    ASSERT_TRUE(skills->importing());
    QTest::keyClick(f.view.get(), Qt::Key_Escape);
    // Handles what the key press may have queued, so a prompt that did close would be noticed by
    // the next check.
    QCoreApplication::processEvents();
    EXPECT_TRUE(skills->property("showGitHubPrompt").toBool());
    // Lets the import end; without this its worker would wait for good.
    release.set_value();
    ASSERT_TRUE(pumpUntil([&] { return !skills->importing(); }));
}

// The keyboard alone reaches the add button by Tab (with its ring), opens its menu with Space
// and goes on from the menu to the GitHub prompt.
TEST_F(SkillsTab, TheAddButtonAnswersTheKeyboard) {
    ASSERT_NE(skills, nullptr);
    f.view->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.view.get()));
    QQuickItem* add = f.waitFor("AddSkillButton");
    ASSERT_NE(add, nullptr);
    // The limit of 60 presses makes a button that Tab cannot reach fail the test instead of
    // looping for ever.
    for (int i = 0; i < 60 && !add->hasActiveFocus(); ++i) QTest::keyClick(f.view.get(), Qt::Key_Tab);
    ASSERT_TRUE(add->hasActiveFocus());
    QQuickItem* ring = nullptr;
    for (QQuickItem* child : add->childItems())
        if (child->objectName() == "FocusRing") ring = child;
    ASSERT_NE(ring, nullptr);
    EXPECT_TRUE(ring->isVisible());

    auto menuOpen = [&] {
        QObject* menu = add->findChild<QObject*>("AddSkillMenu");
        return menu && menu->property("opened").toBool();
    };
    // Return is tried first and its menu closed with Escape, after which the focus has to be back
    // on the button. The menu opened with Space stays open for the steps below.
    for (Qt::Key opens : {Qt::Key_Return, Qt::Key_Space}) {
        QTest::keyClick(f.view.get(), opens);
        ASSERT_TRUE(pumpUntil(menuOpen)) << opens;
        if (opens == Qt::Key_Space) break;
        QTest::keyClick(f.view.get(), Qt::Key_Escape);
        ASSERT_TRUE(pumpUntil([&] { return !menuOpen(); }));
        ASSERT_TRUE(pumpUntil([&] { return add->hasActiveFocus(); }));
    }
    // Down to the third entry, "From GitHub…".
    for (int i = 0; i < 3; ++i) QTest::keyClick(f.view.get(), Qt::Key_Down);
    // The first Down lands on the first entry, so three presses reach the third, and Return
    // chooses it.
    QTest::keyClick(f.view.get(), Qt::Key_Return);
    ASSERT_TRUE(pumpUntil([&] {
        QQuickItem* focused = f.view->activeFocusItem();
        return focused && focused->objectName() == "GitHubSkillURL";
    }));
    EXPECT_TRUE(skills->property("showGitHubPrompt").toBool());
    // The zip and file entries ask the chooser, so an empty list shows that neither was taken by
    // mistake.
    EXPECT_TRUE(chosenKinds.empty());
}

TEST_F(SkillsTab, ImportsRunOneAtATime) {
    ASSERT_NE(skills, nullptr);
    // Atomic because the work is not run on the test's thread, which is free to pump events
    // meanwhile.
    std::atomic<int> running{0}, most{0};
    auto work = [&]() -> Result<void, std::string> {
        // Keeps the highest number of imports seen at once. The sleep gives a second import time
        // to overlap; if it did, most would be 2.
        most = std::max(most.load(), ++running);
        QThread::msleep(50);
        --running;
        return {};
    };
    int finished = 0;
    QObject::connect(skills, &SkillsSectionController::importFinished, [&] { ++finished; });
    skills->runImport(false, work);
    // Asked for while the first is still under way: it has to wait its turn and not be dropped,
    // hence the two finishes awaited below.
    skills->runImport(false, work);
    EXPECT_TRUE(skills->importing());
    ASSERT_TRUE(pumpUntil([&] { return finished == 2; }));
    EXPECT_EQ(most.load(), 1);
    EXPECT_FALSE(skills->importing());
}

TEST_F(SkillsTab, SwitchWritesTheProjectAndRemovalAsksAndLeavesEveryWorkspace) {
    ASSERT_NE(skills, nullptr);
    const auto dir = testing::makeTempDir("zips");
    makeZip(dir / "one.zip", {{"x/SKILL.md", "---\nname: Mine\n---\nDo mine."}});
    chosen = (dir / "one.zip").string();
    importThrough("AddSkillFromZip");
    ASSERT_EQ(skills->userSkills().size(), 1u);
    const std::string id = skills->userSkills()[0].id;
    // The skill is switched on in web by hand as well, so the removal has a workspace other than
    // the shown one to clear.
    f.window->change([&](WorkspaceState& s) { s.spaces[1].activeSkillIDs.insert(id); });

    f.clickOn("SkillSwitch_" + QString::fromStdString(id));
    EXPECT_TRUE(f.window->state().spaces[0].activeSkillIDs.count(id));
    EXPECT_TRUE(skills->changedThisSession());
    EXPECT_TRUE(std::filesystem::exists(project / ".claude" / "skills" / id / "SKILL.md"));
    EXPECT_NE(f.waitFor("SkillsRestartNote"), nullptr);
    // Its agent is not at rest to hear it (it does not run here): the notice waits, and says so.
    QQuickItem* held = f.waitFor("SkillsHeldNoticeText");
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->property("text").toString().toStdString(),
              "Skill notice held for claude until it is at rest with nothing typed.");
    if (const char* dir = std::getenv("KESTRUNE_SCREENSHOTS")) f.view->grabWindow().save(QString(dir) + "/skills-held.png");
    // Takes the notice out of the shared centre, which has to empty the line in the section and
    // leaves nothing waiting for c1.
    SkillNoticeCenter::shared().drop("c1");
    EXPECT_TRUE(pumpUntil([&] { return skills->property("heldNotice").toString().isEmpty(); }));

    // This only asks. The skill stays until the confirmation is accepted, and Cancel leaves the
    // list as it was.
    skills->remove(QString::fromStdString(id));  // the row's context menu item
    ASSERT_NE(f.waitFor("SidebarConfirmCancel"), nullptr);
    f.clickOn("SidebarConfirmCancel");
    EXPECT_EQ(skills->userSkills().size(), 1u);

    skills->remove(QString::fromStdString(id));
    f.clickOn("SidebarConfirmAccept");
    EXPECT_TRUE(QTest::qWaitFor([&] { return skills->userSkills().empty(); }, 2000));
    // Accepting clears the ID from both workspaces, web included although it is not on screen, and
    // removes the copy written to the project.
    for (const auto& space : f.window->state().spaces) EXPECT_FALSE(space.activeSkillIDs.count(id)) << space.id;
    EXPECT_FALSE(std::filesystem::exists(project / ".claude" / "skills" / id / "SKILL.md"));
}

TEST(SkillsRemote, ARemoteWorkspaceGetsNoLocalSkillFiles) {
    const auto folder = testing::makeTempDir("remote-path");
    // The workspace has a remote host, but its path is an empty folder that exists on this
    // machine, so a local write made by mistake would leave something to find.
    SidebarFixture f(stateOf({space("remote:h:/srv", {}, false, folder.string(), "h")}, "remote:h:/srv"));
    UserDefaults::standard().setString(RightSidebarController::tabKey, "skills");
    f.show();
    auto* skills = f.waitFor("SkillsSectionView")->property("controller").value<SkillsSectionController*>();
    const std::string id = BuiltinSkills::all().front().id;
    f.clickOn("SkillSwitch_" + QString::fromStdString(id));
    EXPECT_TRUE(f.window->state().spaces[0].activeSkillIDs.count(id));
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    // Writing no files is the expected outcome for a remote workspace, so it must not be told as a
    // problem.
    EXPECT_FALSE(skills->warning().has_value());
}

TEST(SkillsText, CollisionText) {
    // The name shown is that of the folder holding SKILL.md. Two paths give the plural and a list
    // joined by commas.
    EXPECT_EQ(SkillsSectionController::collisionText({"/p/.claude/skills/a/SKILL.md"}), "Skipped your own skill: a");
    EXPECT_EQ(SkillsSectionController::collisionText({"/p/x/a/SKILL.md", "/p/x/b/SKILL.md"}), "Skipped your own skills: a, b");
}

// The end time is the moment of the call, so of several runs recorded in a loop the last is the
// newest.
RunRecord record(std::string id) {
    RunRecord r;
    r.id = id;
    r.name = "run " + id;
    r.workspaceName = "api";
    r.endedAt = dates::now();
    return r;
}

TEST(RunsTab, ClearForgetsTheWholeHistory) {
    const auto root = testing::makeTempDir("runs");
    RunHistoryStore history(root);
    for (int i = 0; i < 30; ++i) history.record(record("r" + std::to_string(i)));
    SidebarFixture f(stateOf({space("api")}));
    UserDefaults::standard().setString(RightSidebarController::tabKey, "runs");
    // The panel is made when the tab shows; give it the scratch stores before it appears.
    f.show();
    auto* runs = f.waitFor("RunsPanelView")->property("controller").value<RunsPanelController*>();
    // The panel keeps a plain pointer, so history is declared before f and lives until the view is
    // gone.
    runs->services.history = &history;
    runs->services.dispositionStore = std::make_shared<RunDispositionStore>(root);
    // Makes the panel load from the stores just set; the lists read below come from this call.
    runs->appeared();
    EXPECT_EQ(runs->recent().size(), 10u);
    // Of r0 to r29 the newest is r29, so it has to be among the 10 that are shown.
    ASSERT_NE(f.waitFor("RecentRun_r29"), nullptr);

    // All 30 go, not only the 10 shown.
    f.clickOn("RunsClearButton");
    // Asks for up to 50, more than the 30 recorded, so a run left over could not hide behind the
    // limit.
    EXPECT_TRUE(QTest::qWaitFor([&] { return history.recent(50).empty(); }, 2000));
    EXPECT_TRUE(runs->recent().empty());
    EXPECT_NE(f.waitFor("RunsEmptyState"), nullptr);
}

TEST(RunsTab, ForgetOneAndJumpAcknowledges) {
    const auto root = testing::makeTempDir("runs");
    RunHistoryStore history(root);
    history.record(record("a"));
    history.record(record("b"));
    SidebarFixture f(stateOf({space("api", {tab("one", {pane("p1", K::claude, S::done, "worker")})})}));
    UserDefaults::standard().setString(RightSidebarController::tabKey, "runs");
    f.show();
    auto* runs = f.waitFor("RunsPanelView")->property("controller").value<RunsPanelController*>();
    runs->services.history = &history;
    runs->services.dispositionStore = std::make_shared<RunDispositionStore>(root);
    runs->appeared();
    // Searched from within row a, as row b has a button of the same name.
    QQuickItem* forget = testing::findVisibleItem(f.waitFor("RecentRun_a"), "RecentRunForget");
    ASSERT_NE(forget, nullptr);
    testing::click(*f.view, forget);
    EXPECT_EQ(runs->recent().size(), 1u);
    EXPECT_EQ(history.recent(50).size(), 1u);

    // The loose agent task: expand it, then its member jumps and counts as reviewed.
    AttentionAcks::shared().setPaneIDs({});
    ASSERT_FALSE(runs->runs().empty());
    const QString runID = QString::fromStdString(runs->runs().front().id);
    // Expands the row through the controller, since the member's item is there to click only when
    // the row is open.
    runs->toggle(runID);
    f.clickOn("RunMember_p1");
    EXPECT_TRUE(AttentionAcks::shared().paneIDs().count("p1"));
}

// Settling a workflow run that is paused for the user leaves the run as it is: still listed, still
// asking, still offering its Cancel. The tab reads the store again when a run changes.
TEST(RunsTab, SettlingAHeldWorkflowRunKeepsItAndTheTabFollowsRunChanges) {
    const auto root = testing::makeTempDir("runs");
    const std::string project = testing::makeTempDir("proj").string();
    auto store = std::make_shared<WorkflowStore>(testing::makeTempDir("wf"));
    // The store is put in place before the fixture is made, and the runner too, so the tab finds
    // both from the start. They are shared, and the end of the test takes them out again.
    WorkflowServices::shared().store = store;
    WorkflowBoard board;
    board.id = "B";
    board.name = "Flow";
    store->save(board, project);
    WorkflowRun run;
    run.id = "HELD";
    run.boardID = "B";
    // The state, the node and the reason together describe a run held for the user, which the tab
    // has to show as needsYou with a Cancel.
    run.state = WorkflowRunState::paused;
    run.pausedNodeID = "a";
    run.pauseReason = WorkflowRun::PauseReason::loopExhausted;
    run.startedAt = dates::now();
    store->appendRun(run, project);
    auto runner = std::make_shared<WorkflowRunner>(nullptr);
    WorkflowServices::shared().runner = runner;
    RunHistoryStore history(root);
    SidebarFixture f(stateOf({space("api", {}, false, project)}));
    UserDefaults::standard().setString(RightSidebarController::tabKey, "runs");
    f.show();
    auto* runs = f.waitFor("RunsPanelView")->property("controller").value<RunsPanelController*>();
    runs->services.history = &history;
    runs->services.dispositionStore = std::make_shared<RunDispositionStore>(root);
    runs->appeared();
    QQuickItem* row = f.waitFor("RunRow_HELD");
    ASSERT_NE(row, nullptr);
    QQuickItem* settle = testing::findVisibleItem(row, "RunDisposeControl");
    ASSERT_NE(settle, nullptr);
    testing::click(*f.view, settle);
    // Looks the row up afresh on each call, as the rows are rebuilt when something changes. A
    // missing row gives an empty map, so the checks fail without a crash.
    auto heldRow = [&] {
        for (const auto& r : runs->rows())
            if (r.toMap()["id"] == "HELD") return r.toMap();
        return QVariantMap{};
    };
    ASSERT_TRUE(pumpUntil([&] { return heldRow()["disposition"] == "settled"; }));
    // Lets anything the settle may have queued run first, so that a late change to the stored run
    // would be seen below.
    QCoreApplication::processEvents();
    EXPECT_EQ(store->runs("B", project).front().state, WorkflowRunState::paused);
    const QVariantMap held = heldRow();
    EXPECT_EQ(held["state"].toString(), "needsYou");
    EXPECT_TRUE(held["canCancel"].toBool());

    // A run the runner records later shows without any window change.
    WorkflowRun later = run;
    later.id = "LATER";
    later.state = WorkflowRunState::running;
    // The run is a copy of the paused one, so its node and reason have to go to make it an
    // ordinary running one.
    later.pausedNodeID.reset();
    later.pauseReason.reset();
    // The run is stored before the notification is posted, because the tab reads the store again
    // in answer to it.
    store->appendRun(later, project);
    WorkflowNotificationCenter::shared().post(workflowRunChanged, "LATER");
    QQuickItem* laterRow = f.waitFor("RunRow_LATER");
    ASSERT_NE(laterRow, nullptr);

    // A workflow run under way is cancelled from its row's menu too. Each click waits for its
    // target to stop moving: a row just added, and a menu opening, still move.
    auto settled = [&](QQuickItem* item) {
        // The start value matches no real place, so at least two equal readings are needed. The
        // bottom right corner is followed, which makes a change of size count as movement too.
        QPointF last(-1e9, -1e9);
        return pumpUntil([&] {
            const QPointF at = item->mapToScene(QPointF(item->width(), item->height()));
            const bool still = at == last;
            last = at;
            return still;
        });
    };
    QQuickItem* header = testing::findVisibleItem(laterRow, "RunRowHeader");
    ASSERT_NE(header, nullptr);
    ASSERT_TRUE(settled(header));
    testing::click(*f.view, header, Qt::RightButton);
    QQuickItem* cancel = f.waitFor("RunMenuCancel");
    ASSERT_NE(cancel, nullptr);
    ASSERT_TRUE(settled(cancel));
    testing::click(*f.view, cancel);
    // Reads the store and not the panel, so the cancel has to reach the run itself. A run that is
    // not found gives pending, which the wait below does not accept.
    auto stateOfLater = [&] {
        for (const auto& r : store->runs("B", project))
            if (r.id == "LATER") return r.state;
        return WorkflowRunState::pending;
    };
    EXPECT_TRUE(pumpUntil([&] { return stateOfLater() == WorkflowRunState::cancelled; }));
    // Cancelled, its dot is not the green of a run that did its work.
    WorkflowNotificationCenter::shared().post(workflowRunChanged, "LATER");
    // A missing row or dot gives an invalid colour, which does not equal the muted one, so the
    // wait below goes on while the row is being rebuilt.
    auto laterDot = [&] {
        QQuickItem* r = f.find("RunRow_LATER");
        QQuickItem* d = r ? testing::findVisibleItem(r, "RunStateDot") : nullptr;
        return d ? d->property("color").value<QColor>() : QColor();
    };
    auto laterState = [&] {
        for (const auto& r : runs->rows())
            if (r.toMap()["id"] == "LATER") return r.toMap()["state"].toString();
        return QString();
    };
    // The tab has no state of its own for a cancelled run: it shows it as idle.
    EXPECT_TRUE(pumpUntil([&] { return laterState() == "idle"; })) << laterState().toStdString();
    // The row's dot as the view draws it: the theme's muted colour, not a status colour.
    QQmlComponent colours(f.view->engine());
    // The colours are read through the view's own engine, so they come from the theme the row
    // itself is drawn with.
    colours.setData("import QtQuick\nimport Kestrune\nQtObject { property color muted: KestruneTheme.palette.muted;"
                    " property color done: KestruneTheme.status.done }", QUrl());
    std::unique_ptr<QObject> theme(colours.create());
    ASSERT_NE(theme, nullptr) << colours.errorString().toStdString();
    const QColor muted = theme->property("muted").value<QColor>(), done = theme->property("done").value<QColor>();
    // The controller's state can change before the row is drawn again, so the colour is awaited
    // separately.
    EXPECT_TRUE(pumpUntil([&] { return laterDot() == muted; })) << laterDot().name().toStdString();
    EXPECT_NE(laterDot(), done);
    // Both outlive the test, and a later one must not find this test's runner or store.
    WorkflowServices::shared().runner.reset();
    WorkflowServices::shared().store.reset();
}

// A merge request waiting for the user turns its run into one that asks for the user, at once.
TEST(RunsTab, ThePanelFollowsPendingMergeConfirmations) {
    const auto root = testing::makeTempDir("runs");
    RunHistoryStore history(root);
    // Two running agents in one tab, with o1 made the orchestrator below, form a single run.
    // Neither waits for the user, so the run does not ask at first.
    WorkspaceTab orchestrated = tab("one", {pane("o1", K::claude, S::running, "lead"), pane("m1", K::claude, S::running, "worker")});
    orchestrated.panes[0].isOrchestrator = true;
    orchestrated.orchestration = OrchestrationConfig{};
    orchestrated.orchestration->startedAt = dates::now();
    SidebarFixture f(stateOf({space("api", {orchestrated})}));
    UserDefaults::standard().setString(RightSidebarController::tabKey, "runs");
    f.show();
    auto* runs = f.waitFor("RunsPanelView")->property("controller").value<RunsPanelController*>();
    runs->services.history = &history;
    runs->services.dispositionStore = std::make_shared<RunDispositionStore>(root);
    runs->appeared();
    ASSERT_FALSE(runs->runs().empty());
    const QString rowName = "RunRow_" + QString::fromStdString(runs->runs().front().id);
    QQuickItem* row = f.waitFor(rowName);
    ASSERT_NE(row, nullptr);
    // The row is found by name on every call, as an update may replace its item; without a row the
    // text is empty.
    auto subtitle = [&] {
        QQuickItem* r = f.find(rowName);
        QQuickItem* s = r ? testing::findVisibleItem(r, "RunSubtitle") : nullptr;
        return s ? s->property("text").toString() : QString();
    };
    EXPECT_FALSE(subtitle().contains("asks you"));
    // The request is filed under the worker's pane m1 and not under the lead's, yet the run that
    // holds m1 has to show it.
    ASSERT_TRUE(PendingMergeCenter::shared().begin("m1", "feature", "main", "", "api", "", dates::now() + std::chrono::hours(1)));
    EXPECT_TRUE(pumpUntil([&] { return subtitle().contains("asks you"); })) << subtitle().toStdString();
    // Clearing has to take the words away again, and it leaves no request in the shared centre for
    // other tests.
    PendingMergeCenter::shared().clear("m1");
    EXPECT_TRUE(pumpUntil([&] { return !subtitle().contains("asks you"); }));
}

// A done agent the user has not looked at yet sorts first but asks nothing: no "asks you" and a
// done dot; a blocked one asks.
TEST(RunsTab, ADoneAgentAsksNothingABlockedOneAsks) {
    const auto root = testing::makeTempDir("runs");
    RunHistoryStore history(root);
    // With no pane acknowledged, d1 is a done agent the user has not looked at yet.
    AttentionAcks::shared().setPaneIDs({});
    SidebarFixture f(stateOf({space("api", {tab("one", {pane("d1", K::claude, S::done, "finished")}),
                                             tab("two", {pane("b1", K::codex, S::blocked, "waiting")})})}));
    UserDefaults::standard().setString(RightSidebarController::tabKey, "runs");
    f.show();
    auto* runs = f.waitFor("RunsPanelView")->property("controller").value<RunsPanelController*>();
    runs->services.history = &history;
    runs->services.dispositionStore = std::make_shared<RunDispositionStore>(root);
    runs->appeared();
    // The IDs of the runs are not known in advance, so a run is found by its first member. That is
    // enough here, as each tab holds a single pane.
    auto rowOf = [&](const std::string& paneID) -> QQuickItem* {
        for (const auto& run : runs->runs())
            if (!run.members.empty() && run.members.front().paneID == paneID)
                return f.waitFor("RunRow_" + QString::fromStdString(run.id));
        return nullptr;
    };
    QQuickItem* done = rowOf("d1");
    QQuickItem* blocked = rowOf("b1");
    ASSERT_TRUE(done && blocked);
    auto text = [](QQuickItem* row) { return testing::findVisibleItem(row, "RunSubtitle")->property("text").toString(); };
    auto dot = [](QQuickItem* row) { return testing::findVisibleItem(row, "RunStateDot")->property("color").value<QColor>(); };
    EXPECT_FALSE(text(done).contains("asks you")) << text(done).toStdString();
    EXPECT_TRUE(text(blocked).contains("asks you")) << text(blocked).toStdString();
    EXPECT_NE(dot(done), dot(blocked)) << "a done run shows the colour of one that asks";
}

TEST(RunsTab, OnlyWebAddressesAreOpened) {
    // Of these, the http and https addresses pass; other schemes, text without a scheme and the
    // empty string are refused.
    for (auto [url, web] : std::vector<std::pair<std::string, bool>>{{"https://example.com/pr/1", true},
                                                                     {"http://forge.local/x", true},
                                                                     {"file:///etc/passwd", false},
                                                                     {"javascript:alert(1)", false},
                                                                     {"ssh://host/repo", false},
                                                                     {"not a url", false},
                                                                     {"", false}})
        EXPECT_EQ(RunsPanelController::isWebURL(url), web) << url;
    RunsPanelController panel;
    std::vector<std::string> opened;
    // Replaces the opener by a list, so the test opens nothing and can see exactly what would have
    // been passed on.
    panel.services.openURL = [&](const std::string& u) { opened.push_back(u); };
    panel.openPR("file:///etc/passwd");
    panel.openPR("https://example.com/pr/2");
    // The file address is dropped before the opener is called, so the list holds the second
    // address alone.
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/pr/2"});
}

TEST(RunsTab, RowTexts) {
    RunSummary run;
    run.members.resize(3);
    run.cost.dollars = 1.5;
    run.state = RunSummary::State::needsYou;
    // The count, the cost and the request are joined by dots. The cost is taken from display(), so
    // the test does not depend on how an amount is written.
    EXPECT_EQ(RunsPanelController::subtitle(run), "3 agents · " + run.cost.display().value_or("?") + " · asks you");
    run.members.resize(1);
    // A cost of zero drops out of the line and one member gives the singular. The state is still
    // needsYou, but the note takes the place of "asks you".
    run.cost.dollars = 0;
    run.note = "merging";
    EXPECT_EQ(RunsPanelController::subtitle(run), "1 agent · merging");
    const Date now = dates::now();
    run.startedAt = now - std::chrono::seconds(30);
    EXPECT_EQ(RunsPanelController::elapsedText(run, now), "just now");
    // Minutes are not turned into hours: 135 minutes reads "135m", while the 30 seconds above are
    // too short for a number.
    run.startedAt = now - std::chrono::minutes(135);
    EXPECT_EQ(RunsPanelController::elapsedText(run, now), "135m");
}

}  // namespace
}  // namespace kestrune
