/*
 * Exercises ExecutorStore against throwaway defaults and, for variable values, the keyring. Each
 * change is checked by building another store on the same defaults, so what passes has been
 * written out and not just held in memory. Keyring writes and reads finish later through the event
 * loop, so the first test polls for them before it checks a value.
 */
#include <gtest/gtest.h>

#include <QTest>

#include "../DesignSystem/AppFixture.h"
#include "KeyringSupport.h"

#include "Review/ExecutorStore.h"
#include "Support/UUID.h"
#include "Support/UserDefaults.h"

namespace kestrune {
namespace {

TEST(ExecutorStoreTest, AddUpdateRemoveAndReload) {
    testing::app();  // the keyring's answers arrive through the event loop
    KESTRUNE_REQUIRE_KEYRING();
    auto defaults = UserDefaults::throwaway();
    const std::string service = testing::throwawayService();
    ExecutorStore store(defaults.get(), nullptr, service);
    EXPECT_TRUE(store.executors().empty());
    int changes = 0;
    QObject::connect(&store, &ExecutorStore::executorsChanged, [&] { ++changes; });

    ContainerExecutor first = store.add();
    ContainerExecutor second = store.add();
    EXPECT_NE(first.id, second.id);
    EXPECT_TRUE(uuid::isValid(first.id));
    EXPECT_EQ(first, (ContainerExecutor{first.id, "container", "docker", "ubuntu:latest", {}, {}, true}));
    // No save is called: add() alone has to leave both entries in the defaults, in the order they
    // were added.
    auto reloaded = ExecutorStore(defaults.get()).executors();
    ASSERT_EQ(reloaded.size(), 2u);
    EXPECT_EQ(reloaded[0], first);
    EXPECT_EQ(reloaded[1].id, second.id);

    store.update(second.id, [](ContainerExecutor& e) {
        e.image = "node:22";
        e.extraEnv["A"] = "1";
        e.mountAgentConfig = false;
    });
    EXPECT_EQ(ExecutorStore(defaults.get()).executor(second.id)->image, "node:22");
    // An update for an unknown id must neither rewrite the stored bytes nor emit a signal, so both
    // are captured first.
    const std::string before = *defaults->data(ExecutorStore::defaultsKey);
    const int changesBefore = changes;
    store.update("no-such-id", [](ContainerExecutor& e) { e.name = "x"; });
    EXPECT_EQ(*defaults->data(ExecutorStore::defaultsKey), before);
    EXPECT_EQ(changes, changesBefore);

    store.remove(first.id);
    EXPECT_FALSE(store.executor(first.id));
    // Waits up to 400 times 10 ms, about four seconds. qWait keeps events running, which a plain
    // sleep would not.
    for (int i = 0; i < 400 && store.writingSecrets(); ++i) QTest::qWait(10);
    // The defaults keep the variable's name only; its value comes back from the keyring.
    EXPECT_EQ(defaults->data(ExecutorStore::defaultsKey)->find("\"1\""), std::string::npos);
    ExecutorStore again(defaults.get(), nullptr, service);
    EXPECT_FALSE(again.executor(first.id));
    ASSERT_EQ(again.executors().size(), 1u);
    // The name A is there as soon as the store is built, with an empty value until the keyring
    // answers. If the name were missing, at() would throw.
    for (int i = 0; i < 400 && again.executors()[0].extraEnv.at("A").empty(); ++i) QTest::qWait(10);
    EXPECT_EQ(again.executors()[0].extraEnv.at("A"), "1");
    EXPECT_FALSE(again.executors()[0].mountAgentConfig);
}

TEST(ExecutorStoreTest, StoredListThatDoesNotDecodeLoadsEmpty) {
    auto defaults = UserDefaults::throwaway();
    // This entry has nothing for mountAgentConfig, and the whole list is dropped instead of a
    // default being filled in.
    defaults->setData(ExecutorStore::defaultsKey,
                      R"([{"id":"a","name":"n","dockerBin":"docker","image":"i","extraMounts":[],"extraEnv":{}}])");
    EXPECT_TRUE(ExecutorStore(defaults.get()).executors().empty());
}

TEST(ExecutorStoreTest, SharedStoreFollowsTheStandardDefaults) {
    auto scratch = UserDefaults::throwaway();
    UserDefaults::overrideStandard(scratch);
    ExecutorStore& shared = ExecutorStore::shared();
    EXPECT_EQ(&shared, &ExecutorStore::shared());
    auto added = shared.add();
    EXPECT_TRUE(scratch->data(ExecutorStore::defaultsKey));
    shared.remove(added.id);
    // Ends the override, so that tests running later in this process do not get the scratch
    // defaults.
    UserDefaults::overrideStandard(nullptr);
}

}  // namespace
}  // namespace kestrune
