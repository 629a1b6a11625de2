#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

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

// Where the keyring cannot be reached, the message says what is missing, in its own words, never
// GLib's ("Cannot spawn a message bus without a machine-id", "Could not connect").
TEST(SecretStoreTest, AnUnreachableKeyringSaysWhatIsMissing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // each case a fresh process that never reached a bus
    struct Case {
        const char* name;
        std::function<void()> setUp;
        const char* says;
    } cases[] = {
        {"a bus address nothing listens at", [] { testing::withoutSessionBus(); }, "no D-Bus session bus"},
        {"no bus address and no display to start one",
         [] {
             ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
             ::unsetenv("DISPLAY");
             ::setenv("XDG_RUNTIME_DIR", "/nonexistent/kestrune-runtime", 1);
         },
         "no D-Bus session bus"},
        {"a bus without a secret service",
         [] {
             // A private bus of its own, with nothing on it but the bus.
             FILE* out = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
             char address[512] = {};
             char pid[32] = {};
             if (!out || !std::fgets(address, sizeof address, out) || !std::fgets(pid, sizeof pid, out)) std::exit(3);
             ::pclose(out);
             address[std::strcspn(address, "\n")] = 0;
             ::setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
             static pid_t daemon = std::atoi(pid);
             std::atexit([] { ::kill(daemon, SIGTERM); });
         },
         "no secret service"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                c.setUp();
                auto stored = SecretStore::store("dev.tulvar.Kestrune.test", "a", "s3cr3t-token");
                const std::string message = stored ? "" : stored.error().message();
                std::fprintf(stderr, "%s\n", message.c_str());
                const bool plain = message.find("machine-id") == std::string::npos &&
                                   message.find("Could not connect") == std::string::npos &&
                                   message.find("org.freedesktop") == std::string::npos;
                std::exit(!stored && message.find(c.says) != std::string::npos && plain ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), c.says);
    }
}


// GLib sets a type up on its first use, under locks two threads' first uses at once could each
// hold for the other (a hang met in pooled keyring calls): the keyring's first calls, made from
// several threads at once, set GIO's D-Bus types up before its pool's threads use them.
[[noreturn]] void firstCallsAtOnce() {
    const std::string service = testing::throwawayService();
    std::atomic<int> waiting{6};
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&] {
            --waiting;
            while (waiting.load() > 0) std::this_thread::yield();
            auto read = SecretStore::read(service, "probe");
            if (read && !*read) ++answered;
            if (!read) std::fprintf(stderr, "%s\n", read.error().message().c_str());
        });
    for (auto& t : threads) t.join();
    std::exit(answered == 6 ? 0 : 1);
}

TEST(SecretStoreTest, FirstCallsFromManyThreadsSetGiosTypesUpOffThePool) {
    KESTRUNE_REQUIRE_KEYRING();
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the child makes its first calls afresh
    // Ends the child where the connection type is first set up on one of the pool's threads.
    const auto preload = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "gio-set-up-off-pool.so";
    ASSERT_TRUE(std::filesystem::exists(preload)) << preload;
    ::setenv("LD_PRELOAD", preload.c_str(), 1);
    EXPECT_EXIT(firstCallsAtOnce(), ::testing::ExitedWithCode(0), "");
    ::unsetenv("LD_PRELOAD");
}
}  // namespace
}  // namespace kestrune
