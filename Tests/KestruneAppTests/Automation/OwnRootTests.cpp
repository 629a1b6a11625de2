// A build run with a KESTRUNE_ROOT of its own writes nothing outside that root: the application
// started as a user starts it, in a home of its own, does its usual start (defaults, memory
// server, command-line tools, daemon) and a pane's launch, and quits; the home is left as it was.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <set>

#include <spawn.h>
#include <sys/wait.h>

#include "Memory/MemoryServerConfig.h"
#include "Support/JSON.h"
#include "Support/Subprocess.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

std::set<std::string> filesUnder(const fs::path& folder) {
    std::set<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec))
        if (!it->is_directory(ec)) out.insert(fs::relative(it->path(), folder).string());
    return out;
}

TEST(OwnRoot, ABuildWithARootOfItsOwnWritesNothingOutsideIt) {
    const fs::path scratch = testing::makeTempDir("own-root");
    const fs::path home = scratch / "home", root = scratch / "root", tmp = scratch / "tmp";
    for (const auto& dir : {home, root, tmp}) fs::create_directories(dir);
    fs::permissions(tmp, fs::perms::owner_all);
    // What the user had before: nothing of it may change.
    testing::writeFile(home / ".profile", "# the user's\n");
    const std::set<std::string> before = filesUnder(home);

    auto env = subprocess::currentEnvironment();
    env["HOME"] = home.string();
    env["XDG_DATA_HOME"] = (home / ".local/share").string();
    env["XDG_CONFIG_HOME"] = (home / ".config").string();
    env["XDG_CACHE_HOME"] = (home / ".cache").string();
    env["XDG_STATE_HOME"] = (home / ".local/state").string();
    env["KESTRUNE_ROOT"] = root.string();
    env["TMPDIR"] = tmp.string();
    env["SHELL"] = "/bin/sh";
    env["QT_QPA_PLATFORM"] = "offscreen";
    env["QT_QUICK_BACKEND"] = "software";
    env.erase("XDG_RUNTIME_DIR");
    auto cli = [&](const std::vector<std::string>& args) {
        SubprocessOptions o;
        o.executable = (testing::binDir() / "kestrune-cli").string();
        o.arguments = args;
        o.environment = env;
        o.timeout = std::chrono::seconds(30);
        auto r = runSubprocess(o);
        return r ? *r : SubprocessResult{};
    };

    std::vector<std::string> envp;
    for (const auto& [k, v] : env) envp.push_back(k + "=" + v);
    std::vector<char*> envArgs;
    for (auto& e : envp) envArgs.push_back(e.data());
    envArgs.push_back(nullptr);
    std::string app = (testing::binDir() / "Kestrune").string();
    char* argv[] = {app.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, app.c_str(), nullptr, nullptr, argv, envArgs.data()), 0);
    ASSERT_TRUE(testing::waitUntil([&] { return cli({"capabilities"}).exitStatus == 0; }, std::chrono::seconds(60),
                                   std::chrono::milliseconds(100)));
    // A pane's launch: the daemon, its socket and log, the pane's status artefacts.
    auto launched = parseJSON(cli({"launch", "--profile", "terminal", "--json"}).standardOutput);
    ASSERT_TRUE(launched && launched->contains("paneID"));
    const std::string pane = (*launched)["paneID"];
    EXPECT_TRUE(testing::waitUntil([&] { return cli({"read-screen", pane}).exitStatus == 0; }, std::chrono::seconds(30),
                                   std::chrono::milliseconds(100)));
    // The memory server, when this machine runs one, keeps its configuration and database here.
    const fs::path config = root / "memory-server.json";
    testing::waitUntil([&] { return fs::exists(config); }, std::chrono::seconds(30), std::chrono::milliseconds(100));
    if (auto loaded = MemoryServerConfig::load(config)) {
        EXPECT_EQ(fs::path(loaded->dbPath).parent_path(), root) << loaded->dbPath;
        EXPECT_TRUE(testing::waitUntil([&] { return fs::exists(loaded->dbPath); }, std::chrono::seconds(30),
                                       std::chrono::milliseconds(100)));
    }
    (void)cli({"stop-all"});
    ::kill(pid, SIGTERM);
    int status = 0;
    if (!testing::waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(20))) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    // The application's preferences and state are its root's too.
    EXPECT_FALSE(filesUnder(root / "defaults").empty());
    // The desktop's own settings store (dconf, which the platform's libraries open) is no file
    // of the application's.
    std::set<std::string> after = filesUnder(home);
    after.erase(".cache/dconf/user");
    EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace kestrune
