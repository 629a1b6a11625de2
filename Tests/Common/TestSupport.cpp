/*
 * Keeps one scratch folder path for the whole test program, filled in by the main function before
 * the tests run, and derives fresh temporary folders from it. The other helpers write and read
 * files, set PATH for this process and its login shells, and poll a condition.
 */
#include "TestSupport.h"

#include "Support/LoginEnvironment.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/stat.h>

namespace kestrune::testing {

namespace fs = std::filesystem;

fs::path& scratchStorage() {
    static fs::path root;
    return root;
}

const fs::path& scratchRoot() { return scratchStorage(); }

fs::path makeTempDir(const std::string& prefix) {
    static std::atomic<int> counter{0};
    for (;;) {
        fs::path p = scratchRoot() / (prefix + "-" + std::to_string(counter++));
        std::error_code ec;
        // create_directories returns false for a folder that already exists, so a taken name moves
        // on to the next number.
        if (fs::create_directories(p, ec)) return p;
    }
}

fs::path binDir() { return KESTRUNE_BIN_DIR; }
fs::path fixturesDir() { return KESTRUNE_TEST_FIXTURES; }

void writeFile(const fs::path& path, const std::string& contents, bool executable) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    // The unnamed stream closes at the end of this statement, so the contents are on file before
    // the mode changes.
    std::ofstream(path, std::ios::binary) << contents;
    if (executable) ::chmod(path.c_str(), 0755);
}

void setLoginPATH(const std::string& path) {
    ::setenv("PATH", path.c_str(), 1);
    std::string quoted = "'";
    // A quote inside the path closes the string, adds an escaped quote and reopens it: a'b becomes
    // 'a'\''b'. The final closing quote comes with the write below.
    for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    const char* home = std::getenv("HOME");
    if (home && *home) writeFile(fs::path(home) / ".profile", "PATH=" + quoted + "'\nexport PATH\n");
    // The login files and this process's environment changed: programs started from now on get
    // them read again.
    LoginEnvironment& login = LoginEnvironment::shared();
    login.reset(login.shell());
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
               std::chrono::milliseconds interval) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(interval);
    }
    // One last check after the deadline: a condition met during the final sleep still counts, and
    // a zero timeout still tests once.
    return condition();
}

}  // namespace kestrune::testing
