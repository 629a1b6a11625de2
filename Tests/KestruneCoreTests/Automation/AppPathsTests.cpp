#include "Automation/AutomationWire.h"
#include "DaemonWire/PTYDaemonWire.h"
#include "Support/AppPaths.h"

#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "UnixSocketTestServer.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

// Sets (or unsets) an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

class ScopedCwd {
public:
    explicit ScopedCwd(const fs::path& p) : old_(fs::current_path()) { fs::current_path(p); }
    ~ScopedCwd() { fs::current_path(old_); }

private:
    fs::path old_;
};

fs::path dataHome() { return std::getenv("XDG_DATA_HOME"); }

TEST(AppPaths, UnusableRootVariableFallsBackToTheDevelopmentFolder) {
    for (std::optional<std::string> value : {std::optional<std::string>{}, std::optional<std::string>{""},
                                             std::optional<std::string>{"/tmp/\xff\xfe"}}) {
        ScopedEnv env("KESTRUNE_ROOT", value);
        EXPECT_EQ(AppPaths::instanceRoot(), dataHome() / "Kestrune-dev");
        EXPECT_EQ(AppPaths::sharedRoot(), dataHome() / "Kestrune");
        EXPECT_FALSE(AppPaths::envOverride("KESTRUNE_ROOT"));
    }
}

TEST(AppPaths, RootVariableIsTakenLiterally) {
    fs::path a = testing::makeTempDir("cwd-a");
    fs::path b = testing::makeTempDir("cwd-b");
    {
        ScopedEnv env("KESTRUNE_ROOT", "~/inst");
        ScopedCwd cwd(a);
        EXPECT_EQ(AppPaths::instanceRoot(), a / "~" / "inst");
    }
    {
        ScopedEnv env("KESTRUNE_ROOT", "rel/root ");
        ScopedCwd cwd(b);
        EXPECT_EQ(AppPaths::instanceRoot(), b / "rel/root ");
    }
    ScopedEnv env("KESTRUNE_ROOT", "/somewhere/else");
    EXPECT_EQ(AppPaths::instanceRoot(), fs::path("/somewhere/else"));
    // A root of its own is shared with no other instance.
    EXPECT_EQ(AppPaths::sharedRoot(), fs::path("/somewhere/else"));
    EXPECT_EQ(AutomationWire::socketURL(), fs::path("/somewhere/else/kestrune.sock"));
}

// Sockets and the lock go to the runtime folder and logs to the state folder, under the data
// folder's own name; a root set elsewhere (tests, side-by-side instances) keeps everything.
TEST(AppPaths, SocketsAndLogsWhereXDGPutsThem) {
    const fs::path run = std::getenv("XDG_RUNTIME_DIR"), state = std::getenv("XDG_STATE_HOME");
    struct Case {
        std::optional<std::string> root;  // KESTRUNE_ROOT
        std::optional<std::string> runtime, stateHome;
        fs::path socket, log;
    };
    const fs::path data = dataHome();
    const Case cases[] = {
        {std::nullopt, run.string(), state.string(), run / "Kestrune-dev" / "rezu.sock", state / "Kestrune-dev" / "rezu.log"},
        // The client's default root: the shared one, named as it is.
        {(data / "Kestrune").string(), run.string(), state.string(), run / "Kestrune" / "rezu.sock", state / "Kestrune" / "rezu.log"},
        {std::nullopt, std::nullopt, std::nullopt, data / "Kestrune-dev" / "rezu.sock",
         fs::path(std::getenv("HOME")) / ".local/state/Kestrune-dev/rezu.log"},
        {std::nullopt, "relative/run", state.string(), data / "Kestrune-dev" / "rezu.sock", state / "Kestrune-dev" / "rezu.log"},
        {std::nullopt, (run / "missing").string(), state.string(), data / "Kestrune-dev" / "rezu.sock", state / "Kestrune-dev" / "rezu.log"},
        {"/scratch/inst", run.string(), state.string(), "/scratch/inst/rezu.sock", "/scratch/inst/rezu.log"},
    };
    for (const auto& c : cases) {
        ScopedEnv root("KESTRUNE_ROOT", c.root), runtime("XDG_RUNTIME_DIR", c.runtime), stateHome("XDG_STATE_HOME", c.stateHome);
        EXPECT_EQ(PTYDaemonWire::socketURL(), c.socket) << c.root.value_or("unset");
        EXPECT_EQ(AutomationWire::socketURL(), c.socket.parent_path() / "kestrune.sock");
        EXPECT_EQ(PTYDaemonWire::logURL(), c.log) << c.root.value_or("unset");
        // The daemon's status files and scripts stay in the data folder.
        EXPECT_EQ(PTYDaemonWire::appSupportURL(c.socket.string()), AppPaths::instanceRoot());
    }
}

// While a daemon of the version before still serves on its old path and none on the new one, the
// old path is used; a link there (made for old peers) never counts as such a daemon.
TEST(AppPaths, ADaemonOnTheOldPathIsStillFound) {
    ScopedEnv root("KESTRUNE_ROOT", std::nullopt);
    const fs::path current = AppPaths::runtimeRoot() / "rezu.sock", old = PTYDaemonWire::oldSocketURL();
    ASSERT_NE(current, old);
    fs::create_directories(old.parent_path());
    fs::create_directories(current.parent_path());
    {
        testing::UnixSocketTestServer oldDaemon(old, [](int, const std::string&) {});
        EXPECT_EQ(PTYDaemonWire::socketURL(), old);
        testing::UnixSocketTestServer newDaemon(current, [](int, const std::string&) {});
        EXPECT_EQ(PTYDaemonWire::socketURL(), current);
    }
    fs::remove(old);
    AppPaths::linkOldSocketPath(current, old);
    EXPECT_EQ(fs::read_symlink(old), current);
    EXPECT_EQ(PTYDaemonWire::socketURL(), current);
    AppPaths::unlinkOldSocketPath(current, old);
    EXPECT_FALSE(fs::exists(fs::symlink_status(old)));
    // Whatever else stands there is never replaced.
    testing::writeFile(old, "not mine");
    AppPaths::linkOldSocketPath(current, old);
    EXPECT_EQ(testing::readFile(old), "not mine");
    fs::remove(old);
}

TEST(AppPaths, OnlyTheProductionIdentifierMakesTheProductionBuild) {
    ScopedEnv env("KESTRUNE_ROOT", std::nullopt);
    EXPECT_FALSE(AppPaths::mainBundleIdentifier());
    EXPECT_FALSE(AppPaths::isProd());
    EXPECT_EQ(AppPaths::instanceName(), "Kestrune-dev");

    AppPaths::setMainBundleIdentifier(std::string(AppPaths::productionBundleIdentifier));
    EXPECT_TRUE(AppPaths::isProd());
    EXPECT_EQ(AppPaths::instanceName(), "Kestrune");
    EXPECT_EQ(AppPaths::instanceRoot(), dataHome() / "Kestrune");

    AppPaths::setMainBundleIdentifier("APP.kestrune.Kestrune");
    EXPECT_FALSE(AppPaths::isProd());
    AppPaths::setMainBundleIdentifier(std::nullopt);
}

}  // namespace
}  // namespace kestrune
