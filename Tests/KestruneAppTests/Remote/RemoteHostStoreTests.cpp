/*
 * Hosts saved to a defaults store come back equal through a newly built host store, and absent or
 * malformed data gives an empty list.
 */
#include <gtest/gtest.h>

#include "Remote/RemoteHostStore.h"
#include "Support/UserDefaults.h"

namespace kestrune {
namespace {

TEST(RemoteHostStoreTest, LoadsTheStoredHosts) {
    auto defaults = UserDefaults::throwaway();
    EXPECT_TRUE(RemoteHostStore(defaults.get()).hosts().empty());
    RemoteHost host{"0a1b2c3d", "build box", "me@build", 2222, std::nullopt, std::nullopt,
                    RemoteHost::defaultRemoteSocketPath, std::nullopt};
    ASSERT_TRUE(RemoteHostsStore::save({host}, *defaults));
    RemoteHostStore store(defaults.get());
    ASSERT_EQ(store.hosts().size(), 1u);
    EXPECT_EQ(store.hosts()[0], host);

    // Unlike the first check, where nothing was saved, the key holds a value here, so the empty
    // list comes from unparsable text.
    defaults->setData(RemoteHostsStore::defaultsKey, "not json");
    EXPECT_TRUE(RemoteHostStore(defaults.get()).hosts().empty());
}

}  // namespace
}  // namespace kestrune
