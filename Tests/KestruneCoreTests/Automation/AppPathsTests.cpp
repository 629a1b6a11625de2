#include "Automation/AutomationWire.h"
#include "Support/AppPaths.h"

#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

#include "TestSupport.h"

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
    EXPECT_EQ(AppPaths::sharedRoot(), dataHome() / "Kestrune");
    EXPECT_EQ(AutomationWire::socketURL(), fs::path("/somewhere/else/kestrune.sock"));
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
