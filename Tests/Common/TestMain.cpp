// Test programs never touch the user's state: before any test, HOME, KESTRUNE_ROOT, TMPDIR and
// the XDG folders point into a private scratch folder, which is removed afterwards.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "Workspace/AutomationMCP.h"

namespace kestrune::testing {
std::filesystem::path& scratchStorage();
}

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    // Always under /tmp, never a TMPDIR inside a deep checkout: the sockets made in the folder
    // must stay below the length a Unix socket path takes.
    std::string tmpl = "/tmp/kestrune-test-XXXXXX";
    // A test program a test started (a death-test child, an app run that the test kills) may
    // never come back here: its folder goes inside its parent's, which the parent removes.
    std::error_code parentMissing;
    if (const char* parent = std::getenv("KESTRUNE_TEST_SCRATCH");
        parent && *parent == '/' && fs::is_directory(parent, parentMissing))
        tmpl = std::string(parent) + "/child-XXXXXX";
    if (!::mkdtemp(tmpl.data())) return 2;
    fs::path root = tmpl;
    kestrune::testing::scratchStorage() = root;
    ::setenv("KESTRUNE_TEST_SCRATCH", root.c_str(), 1);
    const auto set = [&](const char* name, const fs::path& p) {
        fs::create_directories(p);
        ::setenv(name, p.c_str(), 1);
    };
    set("HOME", root / "home");
    set("KESTRUNE_ROOT", root / "instance");
    set("XDG_DATA_HOME", root / "home" / ".local" / "share");
    set("XDG_CONFIG_HOME", root / "home" / ".config");
    set("XDG_CACHE_HOME", root / "home" / ".cache");
    set("XDG_STATE_HOME", root / "home" / ".local" / "state");
    set("XDG_RUNTIME_DIR", root / "run");
    // As a login session's: its owner's alone.
    fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
    set("TMPDIR", root / "tmp");
    // An empty .zshrc keeps zsh's first-run menu from swallowing typed input.
    kestrune::testing::writeFile(root / "home" / ".zshrc", "");
    // The login shells the programs under test start keep the PATH the tests run with.
    if (const char* path = std::getenv("PATH")) kestrune::testing::setLoginPATH(path);
    ::unsetenv("KESTRUNE_REZU_SOCKET");
    // The programs found beside the application are the build's: agents reach the memory server
    // and the automation server through its kestrune-mcp.
    kestrune::AutomationMCP::setSearchFolders({kestrune::testing::binDir()});

    ::testing::InitGoogleTest(&argc, argv);
    int status = RUN_ALL_TESTS();
    std::error_code ec;
    if (!std::getenv("KESTRUNE_KEEP_TEST_SCRATCH")) fs::remove_all(root, ec);
    // As the app does: a web engine that ran keeps its threads to the end, and exit()'s
    // teardown of the libraries under them corrupts the heap.
    std::fflush(nullptr);
    std::_Exit(status);
}
