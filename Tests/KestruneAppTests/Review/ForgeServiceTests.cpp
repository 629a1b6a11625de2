/*
 * Runs ForgeService and PRStatusModel against scratch git repositories and a loopback server that
 * answers as a Forgejo. The service reads a repository's origin remote, picks the account for that
 * host and asks the forge with its token. The model does this for a list of targets and keeps an
 * entry for each answer. Both work asynchronously, so the tests await a service call or let the
 * model settle before they look at a result.
 */
#include <QTest>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include "ForgeFixture.h"
#include "KeyringSupport.h"
#include "ReviewTestSupport.h"
#include "Review/ForgeAccountStore.h"
#include "Review/ForgeService.h"
#include "Review/PRStatusModel.h"
#include "Support/UserDefaults.h"

namespace kestrune {
namespace {

using testing::CannedResponse;
using testing::git;
using testing::json;
using testing::LoopbackHTTPServer;
using testing::RecordedRequest;
using testing::ScratchRepo;
using testing::selfHosted;
using testing::forgejo;
using testing::towards;
namespace fs = std::filesystem;

class ForgeServiceTest : public ::testing::Test {
protected:
    void SetUp() override { testing::reviewApp(); }
    void TearDown() override {
        // Removes from a copy of the list, so that tokens do not stay behind in the keyring after
        // the test.
        for (const auto& a : std::vector<ForgeAccount>(accounts.accounts())) accounts.remove(a.id);
    }
    std::shared_ptr<UserDefaults> defaults = UserDefaults::throwaway();
    // Members are built in the order they are declared: the account store needs the defaults, and
    // the service below needs both the account store and the running server. Moving one up would
    // use another before it exists.
    ForgeAccountStore accounts{defaults.get(), testing::throwawayService()};
    LoopbackHTTPServer server{forgejo};
    ForgeService service{&accounts, towards(server, selfHosted)};
    ScratchRepo r;

    void origin(const std::string& url) { git(r.repo, {"remote", "add", "origin", url}); }
    // Folds both outcomes into one string, so a test can compare either the error's text or "a
    // client" in a single line.
    std::string forgeFailure(const std::string& repo) {
        auto client = testing::awaited(service.forgeForRepo(repo));
        return client ? std::string("a client") : client.error().message();
    }
};

TEST_F(ForgeServiceTest, NoRemoteNoAccountAndUnknownForge) {
    EXPECT_FALSE(testing::awaited(service.remoteForRepo(testing::makeTempDir("plain").string())));
    EXPECT_EQ(forgeFailure(testing::makeTempDir("plain").string()), "No git 'origin' remote found for this repository.");
    EXPECT_EQ(forgeFailure(r.path()), "No git 'origin' remote found for this repository.");

    origin("git@github.com:octo/app.git");
    auto remote = testing::awaited(service.remoteForRepo(r.path()));
    ASSERT_TRUE(remote);
    EXPECT_EQ(remote->kind, ForgeKind::github);
    EXPECT_EQ(forgeFailure(r.path()), "No forge account is configured for github.com. Add one in Settings.");

    git(r.repo, {"remote", "set-url", "origin", std::string("https://") + selfHosted + "/owner/app.git"});
    // The host name alone does not tell which forge this is, so the remote is found but has no
    // kind. For github.com above the kind was known without an account.
    EXPECT_EQ(testing::awaited(service.remoteForRepo(r.path()))->kind, std::nullopt);
    EXPECT_EQ(forgeFailure(r.path()), std::string("No forge account is configured for ") + selfHosted + ". Add one in Settings.");
    EXPECT_EQ(ForgeServiceError::unknownForge("h").message(), "Kestrune does not recognize the forge at h.");
}

TEST_F(ForgeServiceTest, AccountKindRecognisesASelfHostedForgeAndItsStatusIsRead) {
    KESTRUNE_REQUIRE_KEYRING();
    origin(std::string("https://") + selfHosted + "/owner/app.git");
    ASSERT_FALSE(accounts.addOrUpdate(selfHosted, ForgeKind::forgejo, "work", "tok-fj"));
    auto remote = testing::awaited(service.remoteForRepo(r.path()));
    ASSERT_TRUE(remote);
    EXPECT_EQ(remote->kind, ForgeKind::forgejo);
    EXPECT_EQ(forgeFailure(r.path()), "a client");

    auto status = testing::awaited(service.pullRequestStatus(r.path(), "kestrune/x"));
    ASSERT_TRUE(status) << status.error().message;
    // The first star unwraps the result and the second the optional in it. A branch without a pull
    // request is a success holding nothing, as the next call shows, and not an error.
    EXPECT_EQ(**status, (PRStatus{PRState::open, CheckState::passing, 0, "https://code.internal.test/owner/app/pulls/5", 5}));
    auto none = testing::awaited(service.pullRequestStatus(r.path(), "other"));
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());

    // A rejected token is the forge's own message; a token gone from the keyring is no account.
    ASSERT_FALSE(accounts.addOrUpdate(selfHosted, ForgeKind::forgejo, "work", "wrong"));
    EXPECT_EQ(testing::awaited(service.pullRequestStatus(r.path(), "kestrune/x")).error().message,
              "Authentication failed — check the forge token in Settings.");
    // Deletes only the token, behind the account store's back. The account is still listed, yet
    // the service must report it as not configured.
    ASSERT_TRUE(SecretStore::remove(accounts.service(), std::string("forgejo:") + selfHosted));
    EXPECT_EQ(forgeFailure(r.path()), std::string("No forge account is configured for ") + selfHosted + ". Add one in Settings.");
}

TEST_F(ForgeServiceTest, PushSetsTheUpstreamOrReportsTheRejection) {
    const fs::path bare = testing::makeTempDir("bare");
    git(bare, {"init", "-q", "--bare"});
    origin(bare.string());
    git(r.repo, {"checkout", "-q", "-b", "kestrune/p"});
    auto pushed = testing::awaited(service.push("kestrune/p", r.path()));
    ASSERT_TRUE(pushed) << pushed.error().message();
    EXPECT_EQ(git(r.repo, {"rev-parse", "--abbrev-ref", "kestrune/p@{upstream}"}), "origin/kestrune/p\n");

    // The hook makes the bare repository refuse every later push, and its echo has to reach the
    // error text. The new commit gives the second push something to send.
    testing::writeFile(bare / "hooks" / "pre-receive", "#!/bin/sh\necho refused by policy\nexit 1\n", true);
    r.commit(r.repo, "x.txt", "x\n", "more");
    auto rejected = testing::awaited(service.push("kestrune/p", r.path()));
    ASSERT_FALSE(rejected);
    const std::string text = rejected.error().message();
    // Finding the text at position 0 means the message starts with it; what git itself printed
    // comes after.
    EXPECT_EQ(text.rfind("git push failed: git push -u origin kestrune/p failed: ", 0), 0u) << text;
    EXPECT_NE(text.find("refused by policy"), std::string::npos);
}

// Adds a model to the service fixture. As a member of the derived class it is destroyed before the
// service it points to.
class PRStatusModelTest : public ForgeServiceTest {
protected:
    PRStatusModel model;
    bool settle() {
        // Keeps events running until no refresh is in flight, for at most ten seconds; false means
        // that it timed out.
        return QTest::qWaitFor([&] { return model.inFlight().empty(); }, 10000);
    }
};

TEST_F(PRStatusModelTest, EntriesOnlyForRepositoriesWithAnAccount) {
    KESTRUNE_REQUIRE_KEYRING();
    ScratchRepo noRemote, noAccount;
    git(noAccount.repo, {"remote", "add", "origin", "git@github.com:octo/app.git"});
    origin(std::string("https://") + selfHosted + "/owner/app.git");
    model.targets = {{noRemote.path(), "main"}, {noAccount.path(), "main"}, {r.path(), "kestrune/x"}};

    model.refreshAll();  // no service yet: nothing runs
    EXPECT_TRUE(model.inFlight().empty());
    model.service = &service;
    model.refreshAll();
    ASSERT_TRUE(settle());
    EXPECT_TRUE(model.entries().empty());  // no account for any of them yet

    ASSERT_FALSE(accounts.addOrUpdate(selfHosted, ForgeKind::forgejo, "work", "tok-fj"));
    // A second trigger while the first runs asks the forge nothing more. (One without a remote
    // or an account may have finished already, and starts again: that asks nothing.)
    const size_t before = server.requests().size();
    model.refreshAll();
    model.refreshAll();
    ASSERT_TRUE(settle());
    // Three requests are the cost of one lookup. Had the second refreshAll started its own for the
    // same repository, there would be more.
    EXPECT_EQ(server.requests().size() - before, 3u);
    ASSERT_EQ(model.entries().size(), 1u);
    EXPECT_EQ(model.entries().at(r.path()).status->number, 5);
    EXPECT_EQ(model.entry(QString::fromStdString(r.path())).value("state").toString(), "open");
    EXPECT_TRUE(model.entry(QString::fromStdString(noRemote.path())).isEmpty());

    model.targets = {{r.path(), "no-pr"}};
    model.refreshAll();
    ASSERT_TRUE(settle());
    // The forge answered that there is no pull request, and that is kept as an entry of its own,
    // unlike a repository without an account, which got none.
    EXPECT_EQ(model.entries().at(r.path()), PRStatusModel::Entry::answered(std::nullopt));
    EXPECT_TRUE(model.entry(QString::fromStdString(r.path())).value("none").toBool());

    ASSERT_TRUE(SecretStore::remove(accounts.service(), std::string("forgejo:") + selfHosted));
    model.refreshAll();
    ASSERT_TRUE(settle());
    // The same missing account left no entry in the first refresh. Here an entry already exists,
    // so it stays and carries the message as a warning.
    EXPECT_EQ(model.entries().at(r.path()).warning,
              std::string("No forge account is configured for ") + selfHosted + ". Add one in Settings.");
}

TEST_F(PRStatusModelTest, TriggersInstallOnce) {
    model.installTriggers();
    model.installTriggers();
    EXPECT_TRUE(model.triggersInstalled());
    // A second install must not add another timer, or each period would refresh twice. The
    // interval is in milliseconds: 300000 is five minutes.
    EXPECT_EQ(model.findChildren<QTimer*>().size(), 1);
    EXPECT_EQ(model.findChildren<QTimer*>().front()->interval(), 300000);
}

}  // namespace
}  // namespace kestrune
