#include <gtest/gtest.h>

#include "KeyringSupport.h"

namespace kestrune {
namespace {

TEST(SecretStoreTest, StoresReplacesReadsAndRemoves) {
    KESTRUNE_REQUIRE_KEYRING();
    const std::string service = testing::throwawayService();
    EXPECT_EQ(*SecretStore::read(service, "github:example.com"), std::nullopt);
    ASSERT_TRUE(SecretStore::store(service, "github:example.com", "first"));
    ASSERT_TRUE(SecretStore::store(service, "github:example.com", "sëcond"));
    ASSERT_TRUE(SecretStore::store(service, "gitlab:example.com", "other"));
    EXPECT_EQ(*SecretStore::read(service, "github:example.com"), "sëcond");
    EXPECT_EQ(*SecretStore::read(service, "gitlab:example.com"), "other");
    EXPECT_EQ(*SecretStore::read(testing::throwawayService(), "github:example.com"), std::nullopt);

    ASSERT_TRUE(SecretStore::remove(service, "github:example.com"));
    EXPECT_EQ(*SecretStore::read(service, "github:example.com"), std::nullopt);
    EXPECT_TRUE(SecretStore::remove(service, "github:example.com"));  // already gone
    EXPECT_EQ(*SecretStore::read(service, "gitlab:example.com"), "other");
    ASSERT_TRUE(SecretStore::remove(service, "gitlab:example.com"));
}

TEST(SecretStoreTest, WithoutSecretServiceEveryCallFailsClearly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process that never reached a bus
    EXPECT_EXIT(
        {
            testing::withoutSessionBus();
            auto stored = SecretStore::store("dev.tulvar.Kestrune.test", "a", "s3cr3t-token");
            auto read = SecretStore::read("dev.tulvar.Kestrune.test", "a");
            auto removed = SecretStore::remove("dev.tulvar.Kestrune.test", "a");
            bool ok = !stored && stored.error().kind == SecretStoreError::Kind::unavailable && !read &&
                      read.error().kind == SecretStoreError::Kind::unavailable && !removed &&
                      removed.error().kind == SecretStoreError::Kind::unavailable &&
                      stored.error().message().rfind("The keyring is not available", 0) == 0 &&
                      stored.error().message().find("s3cr3t") == std::string::npos;
            if (!stored) std::fprintf(stderr, "%s\n", stored.error().message().c_str());
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "The keyring is not available");
}

}  // namespace
}  // namespace kestrune
