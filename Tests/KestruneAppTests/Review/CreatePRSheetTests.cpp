/*
 * Follows a pull request from the form's defaults, read from git history, through the push and the
 * forge call to the resulting address, and then through the QML sheet. preparePR() and submitPR()
 * finish later on the event loop, so the tests settle on showPRSheet() or prSubmitting() before
 * they read the outcome. The forge is a loopback server with canned answers and the push target is
 * a local bare repository, so a failure can be set up separately in each of the two steps.
 */
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include "ForgeFixture.h"
#include "KeyringSupport.h"
#include "ReviewTestSupport.h"
#include "Review/DiffPaneController.h"
#include "Review/ForgeAccountStore.h"
#include "Review/ForgeService.h"
#include "Support/JSON.h"
#include "Support/UserDefaults.h"
#include "../Shell/QuickTestItems.h"
#include "../Shell/QuickViewWindow.h"

namespace kestrune {
namespace {

using testing::findItem;

using testing::git;
using testing::ScratchRepo;
using testing::writeFile;
namespace fs = std::filesystem;

// Keeps the event loop running for up to 10 s until the condition holds; a plain sleep would stop
// the controller's results from arriving.
bool settle(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 10000); }

// A Forgejo that accepts one new pull request for owner/app.
testing::CannedResponse forgejoCreating(const testing::RecordedRequest& r) {
    // The token is checked before the route, so a request without it gets a 401 whatever it asks
    // for.
    if (r.header("Authorization") != "token tok-fj") return testing::json(401, R"({"message":"bad token"})");
    if (r.method == "POST" && r.path() == "/api/v1/repos/owner/app/pulls")
        return testing::json(201, R"({"number":7,"state":"open","html_url":"https://code.internal.test/owner/app/pulls/7"})");
    return testing::json(404, "");
}

// Gives each test its own scratch repository and a way to get a controller whose form is already
// filled.
class CreatePRSheetTest : public ::testing::Test {
protected:
    void SetUp() override { testing::reviewApp(); }
    ScratchRepo r;

    // Returns once the sheet is open, at which point base, title and body can be read at once. It
    // uses EXPECT because ASSERT needs a function that returns void, so a timeout is reported but
    // the controller is still handed back.
    std::unique_ptr<DiffPaneController> prepared(const std::string& worktree, std::optional<std::string> branch) {
        auto p = std::make_unique<DiffPaneController>("diff-1", worktree, r.path());
        p->setBranch(std::move(branch));
        p->preparePR();
        EXPECT_TRUE(settle([&] { return p->showPRSheet(); }));
        return p;
    }
};

TEST_F(CreatePRSheetTest, TheFormFillsFromTheWorktreesHistory) {
    const std::string wt = r.worktree("parser");
    r.commit(wt, "parser.c", "int parse(void);\n", "Add the parser");
    auto p = prepared(wt, "kestrune/parser");
    EXPECT_EQ(p->pullRequest().base, "main");
    EXPECT_EQ(p->pullRequest().title, "Add the parser");
    // The abbreviated hash may be longer than seven characters and ends in a line feed, so only
    // its first seven are used. That is enough for the prefix check that rfind(..., 0) == 0 makes.
    const std::string sha = git(wt, {"log", "-1", "--format=%h"}).substr(0, 7);
    EXPECT_EQ(p->pullRequest().body.rfind("## Commits\n" + sha, 0), 0u) << p->pullRequest().body;
    EXPECT_NE(p->pullRequest().body.find(" Add the parser\n\n## Changes\nparser.c | 1 +"), std::string::npos) << p->pullRequest().body;
    EXPECT_EQ(p->prRoute(), QString::fromUtf8("kestrune/parser \u2192 main"));

    // origin's default branch is the base; a base git does not know leaves both sections empty.
    git(r.repo, {"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/develop"});
    p = prepared(wt, "kestrune/parser");
    EXPECT_EQ(p->pullRequest().base, "develop");
    EXPECT_EQ(p->pullRequest().body, "## Commits\n\n\n## Changes\n");
}

TEST_F(CreatePRSheetTest, WithoutReadableHistoryTheTitleComesFromTheBranch) {
    const fs::path plain = testing::makeTempDir("not-git");
    // With no commit to take a title from, the branch serves: the part up to the slash goes, "-"
    // and "_" become blanks and the first letter is raised, giving "Fix login page".
    auto p = prepared(plain.string(), "kestrune/fix-login_page");
    EXPECT_EQ(p->pullRequest().title, "Fix login page");
    EXPECT_EQ(p->pullRequest().base, "main");
    EXPECT_EQ(p->pullRequest().body, "## Commits\n\n\n## Changes\n");

    // Push & Create needs a title and a base; blanks are a title.
    p->pullRequest().title = "";
    EXPECT_FALSE(p->canSubmitPR());
    // Only an empty title blocks the submit; the text is not trimmed before the check.
    p->pullRequest().title = "   ";
    EXPECT_TRUE(p->canSubmitPR());
    p->pullRequest().base = "";
    EXPECT_FALSE(p->canSubmitPR());
    // An empty base shows as "?" in the route.
    EXPECT_EQ(p->prRoute(), QString::fromUtf8("kestrune/fix-login_page \u2192 ?"));
}

TEST(CreatePRAddressTest, OnlyWebAddressesOpen) {
    for (auto [url, web] : std::vector<std::pair<std::string, bool>>{
             {"https://code.internal.test/owner/app/pulls/7", true},
             {"HTTP://example.com/x", true},
             {"javascript:alert(1)", false},
             {"file:///etc/passwd", false},
             {"ssh://git@example.com/x", false},
             {"https://", false},
             {"", false}})
        EXPECT_EQ(DiffPullRequest::isWebAddress(url), web) << url;
}

TEST_F(CreatePRSheetTest, PushAndCreateReportsTheFirstFailureThenShowsThePullRequest) {
    auto defaults = UserDefaults::throwaway();
    ForgeAccountStore accounts(defaults.get(), testing::throwawayService());
    testing::LoopbackHTTPServer server(forgejoCreating);
    // The service is built to reach the loopback server in place of the self-hosted name, so
    // server.requests() tells what got as far as the forge.
    ForgeService service(&accounts, testing::towards(server, testing::selfHosted));
    const fs::path bare = r.root / "origin.git";
    git(r.root, {"init", "-q", "--bare", bare.string()});
    // The remote's address names the forge host, while pushurl below decides where git pushes.
    // Changing pushurl alone moves the failure from the push to the forge step.
    git(r.repo, {"remote", "add", "origin", std::string("https://") + testing::selfHosted + "/owner/app.git"});
    const std::string wt = r.worktree("pr");
    r.commit(wt, "pr.txt", "pr\n", "Open a pull request");
    auto p = prepared(wt, "kestrune/pr");
    p->forgeService = &service;
    // Submitting is flagged before submitPR() returns and blocks another submit until the push and
    // the forge call have ended.
    auto submit = [&] {
        p->submitPR();
        EXPECT_TRUE(p->prSubmitting());
        EXPECT_FALSE(p->canSubmitPR());
        EXPECT_TRUE(settle([&] { return !p->prSubmitting(); }));
    };

    // No push address that works: the push fails and nothing reaches the forge.
    git(r.repo, {"config", "remote.origin.pushurl", (r.root / "missing.git").string()});
    submit();
    ASSERT_TRUE(p->prError());
    EXPECT_EQ(p->prError()->rfind("git push failed: ", 0), 0u) << *p->prError();
    EXPECT_FALSE(p->prURL());
    EXPECT_TRUE(server.requests().empty());

    // The push lands; without an account for the host the forge step fails.
    git(r.repo, {"config", "remote.origin.pushurl", bare.string()});
    submit();
    EXPECT_EQ(p->prError(), std::string("No forge account is configured for ") + testing::selfHosted + ". Add one in Settings.");
    // The branch is in the bare repository even though the submit as a whole failed: a failed
    // forge step does not take the push back.
    EXPECT_NE(git(bare, {"branch", "--list", "kestrune/pr"}), "");

    KESTRUNE_REQUIRE_KEYRING();
    // A false result means that the account was stored; a true one would carry a problem.
    ASSERT_FALSE(accounts.addOrUpdate(testing::selfHosted, ForgeKind::forgejo, "w", "tok-fj"));
    p->pullRequest().title = "Parser";
    // This pushes a branch that is already there, which must not count as a failure, and a success
    // must clear the error of the attempt before.
    submit();
    EXPECT_FALSE(p->prError()) << p->prError().value_or("");
    EXPECT_EQ(p->prURL(), "https://code.internal.test/owner/app/pulls/7");
    // One request after three submits: the first two ended before they reached the server.
    ASSERT_EQ(server.requests().size(), 1u);
    const Json sent = Json::parse(server.requests()[0].body);
    EXPECT_EQ(sent.at("title"), "Parser");
    EXPECT_EQ(sent.at("head"), "kestrune/pr");
    EXPECT_EQ(sent.at("base"), "main");

    // Create PR again: the form comes back, refilled.
    p->preparePR();
    EXPECT_FALSE(p->prURL());
    ASSERT_TRUE(settle([&] { return p->pullRequest().title == "Open a pull request"; }));
    // Removes the stored account under its key, the forge kind and host joined by a colon, so that
    // it does not outlast the test.
    accounts.remove(std::string("forgejo:") + testing::selfHosted);
}

TEST_F(CreatePRSheetTest, TheSheetShowsTheFormAndTheBarOffersCreatePR) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    auto defaults = UserDefaults::throwaway();
    ForgeAccountStore accounts(defaults.get(), testing::throwawayService());
    ForgeService service(&accounts, nullptr);
    git(r.repo, {"remote", "add", "origin", std::string("https://") + testing::selfHosted + "/owner/app.git"});
    const std::string wt = r.worktree("sheet");
    r.commit(wt, "sheet.txt", "sheet\n", "Show the sheet");
    auto p = std::make_unique<DiffPaneController>("diff-1", wt, r.path());
    p->forgeService = &service;

    testing::QuickViewWindow diffPane;
    // A fatal assertion inside show() only leaves show(); this wrapper makes it end the test too,
    // before the window and view are used.
    ASSERT_NO_FATAL_FAILURE(diffPane.show(QUrl("qrc:/Kestrune/Review/DiffPaneView.qml"),
                                          {{"controller", QVariant::fromValue<QObject*>(p.get())}}, {760, 460}));
    QQuickWindow& window = diffPane.window;
    QQuickItem* view = diffPane.view;

    QQuickItem* button = findItem(view, "DiffCreatePR");
    ASSERT_TRUE(button);
    EXPECT_TRUE(button->isVisible());
    // The remote and the branch are read after the pane appears, and the button is checked only
    // once both are known. A click sent earlier could land on a disabled button.
    ASSERT_TRUE(settle([&] { return p->hasRemote() && p->branch(); }));
    ASSERT_TRUE(settle([&] { return button->isEnabled(); }));
    QTest::mouseClick(&window, Qt::LeftButton, {}, button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
    ASSERT_TRUE(settle([&] { return p->showPRSheet(); }));
    QQuickItem* submit = nullptr;
    // The search is repeated from the window's root until the sheet's button exists and is
    // visible; the assignment in the condition keeps the item that was found.
    ASSERT_TRUE(settle([&] { return (submit = findItem(window.contentItem(), "DiffPRSubmit")) && submit->isVisible(); }));
    QQuickItem* title = findItem(window.contentItem(), "DiffPRTitle");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->property("text").toString(), "Show the sheet");
    EXPECT_TRUE(submit->isEnabled());
    if (const char* dir = std::getenv("KESTRUNE_SCREENSHOTS")) window.grabWindow().save(QString(dir) + "/create-pr-sheet.png");

    // Clearing the title in the field disables Push & Create.
    title->setProperty("text", "");
    EXPECT_EQ(p->pullRequest().title, "");
    EXPECT_FALSE(submit->isEnabled());
    QQuickItem* cancel = findItem(window.contentItem(), "DiffPRCancel");
    QTest::mouseClick(&window, Qt::LeftButton, {}, cancel->mapToScene(QPointF(cancel->width() / 2, cancel->height() / 2)).toPoint());
    EXPECT_TRUE(settle([&] { return !p->showPRSheet(); }));
}

}  // namespace
}  // namespace kestrune
