/*
 * Tests ForgeAccountStore, which splits an account in two: the defaults hold the list of accounts,
 * and the keyring holds each token under the service name. The tests go through adding, replacing,
 * reloading and removing, then stored lists that cannot be read, and last a keyring that cannot be
 * reached. Each test has its own defaults and service name, so no test sees another's accounts.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "KeyringSupport.h"
#include "Review/ForgeAccountStore.h"
#include "Support/Log.h"
#include "Support/UserDefaults.h"

namespace kestrune {
namespace {

class ForgeAccountStoreTest : public ::testing::Test {
protected:
    std::shared_ptr<UserDefaults> defaults = UserDefaults::throwaway();
    std::string service = testing::throwawayService();
    void TearDown() override {
        // A new store on the same defaults and service finds whatever the test left behind, and
        // remove() takes the token out of the keyring along with the account. The loop walks a
        // copy, because remove() changes the store's list while it runs.
        ForgeAccountStore store(defaults.get(), service);
        for (const auto& a : std::vector<ForgeAccount>(store.accounts())) store.remove(a.id);
    }
};

TEST_F(ForgeAccountStoreTest, AccountsByHostWithTokensInTheKeyring) {
    KESTRUNE_REQUIRE_KEYRING();
    ForgeAccountStore store(defaults.get(), service);
    EXPECT_TRUE(store.accounts().empty());
    int changes = 0;
    QObject::connect(&store, &ForgeAccountStore::accountsChanged, [&] { ++changes; });

    // The result is an optional error, so false means that both account and token were stored. The
    // id is the kind and the lowercased host: "Git.Example.COM" becomes "github:git.example.com".
    EXPECT_FALSE(store.addOrUpdate("Git.Example.COM", ForgeKind::github, "work", "tok-1"));
    ASSERT_EQ(store.accounts().size(), 1u);
    EXPECT_EQ(store.accounts()[0], (ForgeAccount{"github:git.example.com", "git.example.com", ForgeKind::github, "work"}));
    EXPECT_EQ(store.account("GIT.example.com")->id, "github:git.example.com");
    EXPECT_EQ(store.token("git.EXAMPLE.com", ForgeKind::github), "tok-1");

    // Same host and kind: replaced in place with the new token.
    EXPECT_FALSE(store.addOrUpdate("git.example.com", ForgeKind::gitlab, "lab", "tok-2"));
    EXPECT_FALSE(store.addOrUpdate("git.example.com", ForgeKind::github, "renamed", "tok-3"));
    ASSERT_EQ(store.accounts().size(), 2u);
    EXPECT_EQ(store.accounts()[0].label, "renamed");
    EXPECT_EQ(store.token("git.example.com", ForgeKind::github), "tok-3");
    EXPECT_EQ(store.token("git.example.com", ForgeKind::gitlab), "tok-2");
    EXPECT_EQ(store.account("git.example.com")->kind, ForgeKind::github);  // the one added first
    // One signal for each addOrUpdate: the first account, the gitlab one, and the replacement that
    // left the count at two.
    EXPECT_EQ(changes, 3);

    // The stored list carries the four keys and no token; a new store reads it back.
    const std::string stored = *defaults->data(ForgeAccountStore::defaultsKey);
    EXPECT_EQ(stored.find("tok-"), std::string::npos);
    EXPECT_EQ(Json::parse(stored)[0],
              Json::parse(R"({"id":"github:git.example.com","host":"git.example.com","kind":"github","label":"renamed"})"));
    EXPECT_EQ(ForgeAccountStore(defaults.get(), service).accounts(), store.accounts());

    store.remove("github:git.example.com");
    ASSERT_EQ(store.accounts().size(), 1u);
    EXPECT_EQ(store.token("git.example.com", ForgeKind::github), std::nullopt);
    EXPECT_EQ(ForgeAccountStore(defaults.get(), service).accounts().size(), 1u);
    // With the github account gone, a lookup by host alone falls through to the gitlab one.
    EXPECT_EQ(store.account("git.example.com")->kind, ForgeKind::gitlab);
}

TEST_F(ForgeAccountStoreTest, UnreadableStoredListLoadsEmpty) {
    // In turn: an entry without a label, an entry of kind gitea, JSON that breaks off, and an
    // object where a list is expected. Each must give an empty list and not an exception.
    for (const char* stored : {R"([{"id":"github:a","host":"a","kind":"github"}])",
                               R"([{"id":"x:a","host":"a","kind":"gitea","label":"a"}])", "{", R"({"id":"a"})"}) {
        defaults->setData(ForgeAccountStore::defaultsKey, stored);
        EXPECT_TRUE(ForgeAccountStore(defaults.get(), service).accounts().empty()) << stored;
    }
}

TEST_F(ForgeAccountStoreTest, WithoutKeyringTheAccountIsKeptAndHasNoToken) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process that never reached a bus
    // The block runs in a child process, so the lost bus and the log sink do not reach the other
    // tests. Its checks are gathered in ok and come back as the exit code. The account must stay
    // listed, also for a second store, although its token could not be stored.
    EXPECT_EXIT(
        {
            testing::withoutSessionBus();
            std::string logged;
            log::setSink([&](const std::string& line) { logged += line + "\n"; });
            ForgeAccountStore store(defaults.get(), service);
            auto problem = store.addOrUpdate("example.com", ForgeKind::forgejo, "home", "s3cr3t-token");
            bool ok = problem && problem->kind == SecretStoreError::Kind::unavailable &&
                      store.accounts().size() == 1 && !store.token("example.com", ForgeKind::forgejo) &&
                      ForgeAccountStore(defaults.get(), service).accounts().size() == 1;
            store.remove("forgejo:example.com");
            ok = ok && store.accounts().empty() &&
                 logged.find("ForgeAccountStore: storing the token of " + service + "/forgejo:example.com failed: "
                             "The keyring is not available") != std::string::npos &&
                 logged.find("s3cr3t") == std::string::npos;
            std::fputs(logged.c_str(), stderr);
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kestrune
