/*
 * Runs the support layer against the real system: files, settings, child processes, sockets,
 * schedulers and logging. Most tests work in a fresh temporary folder and then look at the result
 * from outside, through stat, a second UserDefaults on the same file, or the output of a child
 * process. ManualScheduler stands in for real time and for the end of a turn, so those tests
 * decide when delayed work runs. Some tests change state of the whole process (PATH, the working
 * folder, standard error, the syslog socket) and must put it back before they end.
 */
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "Support/AtomicFile.h"
#include "Support/UniqueFD.h"
#include "Support/Log.h"
#include "Support/Paths.h"
#include "Support/Scheduler.h"
#include "Support/Subprocess.h"
#include "Support/UnixSocket.h"
#include "Support/UserDefaults.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

TEST(AtomicFile, ReplacesWholeAndKeepsMode) {
    fs::path dir = testing::makeTempDir("atomic");
    // Neither "a" nor "b" exists yet, so the first write has to create the parent folders too.
    fs::path file = dir / "a" / "b" / "state.json";
    ASSERT_TRUE(files::writeAtomically(file, "one", 0600));
    EXPECT_EQ(files::read(file), "one");
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(files::writeAtomically(file, "two"));
    EXPECT_EQ(files::read(file), "two");
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // an existing file keeps its mode
    // No temporary files are left behind.
    size_t entries = 0;
    // Counts whatever is not the target itself, so a leftover of either write would make it
    // nonzero.
    for (auto& e : fs::directory_iterator(file.parent_path())) entries += e.path() == file ? 0 : 1;
    EXPECT_EQ(entries, 0u);
    // A target inside a file cannot be written and says why.
    auto r = files::writeAtomically(file / "x", "y");
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().message.empty());
    EXPECT_FALSE(files::read(dir / "missing").has_value());
}

// Whatever stands where a file is read (a FIFO a hook made, a link to /dev/zero, a huge file) is
// "could not be read" at once: no reader stalls on it or fills its memory with it.
TEST(AtomicFile, ReadsOnlyRegularFilesOfABoundedSize) {
    fs::path dir = testing::makeTempDir("reads");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero");
    {
        UniqueFD huge(::open((dir / "huge").c_str(), O_CREAT | O_WRONLY, 0600));
        // 65 MiB, far above the 8 MiB a read takes by default. The size alone must cause the
        // refusal, since the file is otherwise an ordinary one.
        ASSERT_EQ(::ftruncate(huge.get(), off_t(65) << 20), 0);  // sparse: nothing written
    }
    // "." names the temporary folder itself, which covers the case of a directory.
    for (const char* name : {"fifo", "zero", "huge", "."}) {
        auto r = files::readOrError(dir / name);
        ASSERT_FALSE(r) << name;
        EXPECT_NE(r.error().message.find((dir / name).string()), std::string::npos) << r.error().message;
    }
    ASSERT_TRUE(files::writeAtomically(dir / "small", "kept"));
    EXPECT_EQ(files::read(dir / "small"), "kept");
}

TEST(Paths, FollowTheEnvironment) {
    // HOME, and XDG_DATA_HOME below, must be set for the test run: a path cannot be built from the
    // null that getenv returns for an unset variable.
    EXPECT_EQ(paths::home(), fs::path(std::getenv("HOME")));
    EXPECT_EQ(paths::applicationSupport(), fs::path(std::getenv("XDG_DATA_HOME")));
    EXPECT_EQ(paths::expandTilde("~/x"), (paths::home() / "x").string());
    EXPECT_EQ(paths::expandTilde("~x"), "~x");
    EXPECT_EQ(paths::abbreviateWithTilde((paths::home() / "p").string()), "~/p");
    // A shared text prefix is not enough: with a home of /home/u, the path /home/ux is a sibling
    // and must not turn into "~x".
    EXPECT_EQ(paths::abbreviateWithTilde(paths::home().string() + "x"), paths::home().string() + "x");
}

// The user's git is the one on PATH; a folder named relatively would run one from the working
// folder, so only absolute folders count.
TEST(Paths, TheProgramOnPathInAbsoluteFoldersOnly) {
    // Only mine/git should ever be picked from here. plain/git lacks the execute bit, folder/git
    // is a directory, and the git directly in dir can be reached only through a relative entry.
    fs::path dir = testing::makeTempDir("on-path");
    testing::writeFile(dir / "mine/git", "#!/bin/sh\n", true);
    testing::writeFile(dir / "plain/git", "not executable\n");
    fs::create_directories(dir / "folder/git");
    testing::writeFile(dir / "git", "#!/bin/sh\n", true);
    const std::string saved = paths::environment("PATH");
    const std::string mine = (dir / "mine").string();
    // The first row has to step over both false candidates to reach "mine". In the second, the
    // empty entries and "." mean the working folder and are skipped. The last two name no absolute
    // folder at all and end at /usr/bin/git.
    const std::pair<std::string, std::string> cases[] = {
        {(dir / "plain").string() + ":" + (dir / "folder").string() + ":" + mine + ":/usr/bin", mine + "/git"},
        {"::.:" + mine, mine + "/git"},
        {".", "/usr/bin/git"},
        {"", "/usr/bin/git"},
    };
    const fs::path here = fs::current_path();
    // The working folder now holds an executable git, so a lookup that honoured a relative entry
    // would find it and fail the case.
    fs::current_path(dir);
    for (const auto& [path, expected] : cases) {
        ::setenv("PATH", path.c_str(), 1);
        // EXPECT, not ASSERT: a failed case must still reach the lines that restore PATH and the
        // working folder for later tests.
        EXPECT_EQ(paths::git(), expected) << path;
    }
    ::setenv("PATH", saved.c_str(), 1);
    fs::current_path(here);
}

TEST(UserDefaults, TypedValuesRegisteredDefaultsAndPersistence) {
    auto d = UserDefaults::throwaway();
    d->registerDefaults({{"Kestrune.flag", true}, {"Kestrune.count", 3}});
    EXPECT_EQ(d->boolean("Kestrune.flag"), true);
    // has() answers for stored values only, while boolean() also falls back to the registered
    // default.
    EXPECT_FALSE(d->has("Kestrune.flag"));
    d->setBool("Kestrune.flag", false);
    d->setInteger("Kestrune.count", 9);
    d->setString("s", "text");
    d->setDouble("x", 0.5);
    // A quarter of a second is exact in binary, so the date can be compared for equality after its
    // trip through the file.
    Date when = dates::fromReferenceSeconds(800000000.25);
    d->setDate("when", when);
    // The explicit length matters: built from the bare literal, the string would end at the
    // leading zero byte and be empty.
    d->setData("blob", std::string("\x00\x01", 2));
    d->set("list", Json::array({1, 2}));
    d->set("dict", Json{{"k", "v"}});
    // A second object on the same file, opened while the first is alive, shows that the values
    // reached the disk and not just memory.
    UserDefaults reread(d->file(), true);
    EXPECT_EQ(reread.boolean("Kestrune.flag"), false);
    EXPECT_EQ(reread.integer("Kestrune.count"), 9);
    EXPECT_EQ(reread.string("s"), "text");
    EXPECT_EQ(reread.number("x"), 0.5);
    EXPECT_EQ(reread.date("when"), when);
    EXPECT_EQ(reread.data("blob"), std::string("\x00\x01", 2));
    EXPECT_EQ(reread.array("list")->size(), 2u);
    EXPECT_EQ((*reread.dictionary("dict"))["k"], "v");
    EXPECT_FALSE(reread.string("Kestrune.count"));  // no coercion between types
    EXPECT_FALSE(reread.dictionary("when"));
    d->remove("s");
    // reread was opened before the removal, so it has to notice a change made through another
    // object.
    EXPECT_FALSE(reread.has("s"));
}

TEST(UserDefaults, TwoProcessesWritingOneDomainLoseNothing) {
    fs::path file = testing::makeTempDir("defaults") / "shared.json";
    constexpr int kEach = 40;
    pid_t child = ::fork();
    // Both sides open their own UserDefaults after the fork, so they share nothing but the file.
    // The child leaves through _exit so that it does not go on to run the rest of the tests or the
    // parent's exit handlers.
    if (child == 0) {
        UserDefaults d(file, true);
        for (int i = 0; i < kEach; ++i) d.setInteger("child-" + std::to_string(i), i);
        ::_exit(0);
    }
    UserDefaults d(file, true);
    for (int i = 0; i < kEach; ++i) d.setInteger("parent-" + std::to_string(i), i);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Opened once the child has been waited for, when both are done writing. A process that saved
    // from a stale copy would have dropped the other's keys, leaving fewer than 2 * 40 = 80.
    UserDefaults check(file, true);
    EXPECT_EQ(check.keys().size(), 2u * kEach);
    EXPECT_EQ(check.integer("child-39"), 39);
    EXPECT_EQ(check.integer("parent-0"), 0);
}

TEST(UserDefaults, AnUnreadableFileIsKeptAsideBeforeAnyWriteReplacesIt) {
    const std::string prefix = "dev.tulvar.Kestrune.unreadable-";
    // Well-formed JSON, but with arrays nested 60,000 deep; it has to be refused like the others
    // and not exhaust the stack.
    const std::string deep = R"({"remoteHosts":)" + std::string(60'000, '[') + std::string(60'000, ']') + R"(,"x":1})";
    // The other samples are a number beyond the range of a double, a text cut short, valid JSON
    // that is not an object, and a byte that is not UTF-8.
    for (std::string damaged : std::vector<std::string>{R"({"remoteHosts":["h1"],"x":1e400})", R"({"remoteHosts":)", "[1,2]", "\xff", deep}) {
        fs::path dir = testing::makeTempDir("damaged");
        ::chmod(dir.c_str(), 0755);  // as an earlier version left the settings folder
        fs::path file = dir / "dev.tulvar.Kestrune.json";
        testing::writeFile(file, damaged);
        // Lists the folder anew on each call, so it finds the copies made up to that moment.
        auto kept = [&] {
            std::vector<fs::path> found;
            for (auto& e : fs::directory_iterator(dir)) {
                std::string name = e.path().filename().string();
                if (name.rfind(prefix, 0) == 0 && name.ends_with(".json")) found.push_back(e.path());
            }
            return found;
        };
        UserDefaults d(file, true);
        d.registerDefaults({{"k", "default"}});
        EXPECT_EQ(d.string("k"), "default") << damaged;  // starts from defaults
        EXPECT_FALSE(d.has("remoteHosts"));
        d.setString("k", "new");
        d.setString("k2", "v");
        auto copies = kept();
        ASSERT_EQ(copies.size(), 1u) << damaged;  // kept once, before the first write
        // The copy must be byte for byte what stood there, so that a user can still repair it by
        // hand.
        EXPECT_EQ(testing::readFile(copies[0]), damaged);
        struct stat st{};
        ASSERT_EQ(::stat(copies[0].c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        ASSERT_EQ(::stat(dir.c_str(), &st), 0);
        // The folder started at 0755, so saving also has to narrow the mode of a folder that
        // already exists.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        UserDefaults reread(file, true);
        EXPECT_EQ(reread.string("k"), "new");
        EXPECT_EQ(reread.string("k2"), "v");
    }
    // An empty file holds nothing worth keeping.
    fs::path dir = testing::makeTempDir("empty");
    testing::writeFile(dir / "d.json", "");
    UserDefaults empty(dir / "d.json", true);
    empty.setBool("b", true);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);  // d.json, d.json.lock
}

// A folder that takes no more bytes: a small tmpfs filled up where mounting works (as root,
// where modes do not stop writes), else a folder made unwritable.
struct FullFolder {
    fs::path dir = testing::makeTempDir("full");
    bool mounted = false;
    FullFolder() {
        // The check for root comes first, so no mount is tried without it. mounted stays false if
        // the command fails, and fill(), free() and the destructor all choose their way by it.
        mounted = ::geteuid() == 0 && std::system(("mount -t tmpfs -o size=64k tmpfs '" + dir.string() + "' 2>/dev/null").c_str()) == 0;
    }
    void fill() {
        // Mode 0500 still lets files be read but lets no new one be created, which is enough to
        // stop a write that goes through a temporary file.
        if (!mounted) {
            ::chmod(dir.c_str(), 0500);
            return;
        }
        std::string block(4096, 'x');
        // Ends at the first write that fails. With 64 KiB of room and 4 KiB blocks that is after
        // 16 files at the latest.
        for (int i = 0; files::writeAtomically(dir / ("filler-" + std::to_string(i)), block); ++i) {}
    }
    void free() {
        if (!mounted) {
            ::chmod(dir.c_str(), 0700);
            return;
        }
        // fs::remove returns false for a name that does not exist, so the loop ends after the last
        // filler. With none there it does nothing, which lets the destructor call free() again.
        for (int i = 0; fs::remove(dir / ("filler-" + std::to_string(i))); ++i) {}
    }
    ~FullFolder() {
        free();
        // The mount has to go before the folder can be removed. The ! makes a new value to
        // discard, as a plain void cast does not quiet the unused-result warning in every
        // compiler.
        if (mounted) (void)!std::system(("umount '" + dir.string() + "'").c_str());
    }
};

TEST(UserDefaults, AFailedSaveIsLoggedOnceKeptInMemoryAndWrittenLater) {
    for (bool deferred : {false, true}) {
        FullFolder folder;
        if (!folder.mounted && ::geteuid() == 0) GTEST_SKIP() << "as root only a tmpfs makes a folder refuse writes";
        fs::path file = folder.dir / "d.json";
        std::vector<std::string> failures;
        // failures and turns are declared outside the block because d refers to both and must be
        // gone before they are.
        ManualScheduler turns;
        {
            UserDefaults d(file, true);
            if (deferred) d.deferWrites(&turns);
            // Ends a turn in both modes: when deferred, runPending() hands the changes over and
            // flush() completes the write; otherwise no hand-off is waiting and the setter has
            // already tried to save.
            auto endTurn = [&] {
                turns.runPending();
                d.flush();
            };
            d.onSaveFailure([&](const std::string& message) { failures.push_back(message); });
            d.setString("tabs", "one");
            endTurn();
            folder.fill();
            d.setString("tabs", "two");
            endTurn();
            d.setString("name", "renamed");
            endTurn();
            EXPECT_EQ(failures.size(), 1u) << deferred;  // one report for the run of failures
            EXPECT_TRUE(d.hasUnsavedChanges());
            EXPECT_EQ(d.string("tabs"), "two");  // reads see what the file did not take
            EXPECT_EQ(d.string("name"), "renamed");
            EXPECT_EQ(UserDefaults(file, true).string("tabs"), "one");  // the old file is intact
            // The folder is still full, so this try fails as well. The count after the block is
            // still one, so a failed retry adds no report.
            EXPECT_FALSE(d.retrySave());
            folder.free();
            EXPECT_TRUE(d.retrySave());
            EXPECT_FALSE(d.hasUnsavedChanges());
        }
        // Read after d is destroyed: both changes made while the folder was full are in the file,
        // not just the last.
        UserDefaults reread(file, true);
        EXPECT_EQ(reread.string("tabs"), "two");
        EXPECT_EQ(reread.string("name"), "renamed");
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_NE(failures[0].find("cannot save settings to " + file.string()), std::string::npos) << failures[0];
    }
}

TEST(UserDefaults, DeferredChangesAreSeenAtOnceAndWrittenOncePerTurn) {
    fs::path file = testing::makeTempDir("deferred") / "d.json";
    ManualScheduler turns;
    UserDefaults d(file, true);
    d.registerDefaults({{"width", 240}});
    d.setInteger("kept", 1);
    d.setInteger("gone", 1);
    // The two values above were saved directly, so the file already holds "kept" and "gone" when
    // deferral starts.
    d.deferWrites(&turns);
    std::vector<std::string> heard;
    d.addObserver([&](const std::string& key) { heard.push_back(key); });
    // 250 to 400 in steps of 10 is 16 changes; with the removal below, observers hear 17 keys.
    for (int width = 250; width <= 400; width += 10) d.setInteger("width", width);  // a drag
    d.remove("gone");
    // Reads and observers see every change at once; the file has none of them yet.
    EXPECT_EQ(d.integer("width"), 400);
    EXPECT_FALSE(d.has("gone"));
    EXPECT_EQ(heard.size(), 17u);
    auto keys = d.keys();
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), (std::set<std::string>{"kept", "width"}));
    // Leaves time for a write that was wrongly started in the background to show up in the file.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(UserDefaults(file, true).has("width"));
    EXPECT_TRUE(UserDefaults(file, true).has("gone"));
    // The turn ends: one hand-off, one write of all of them.
    EXPECT_EQ(turns.runPending(), 1u);
    d.flush();
    UserDefaults reread(file, true);
    EXPECT_EQ(reread.integer("width"), 400);
    EXPECT_FALSE(reread.has("gone"));
    EXPECT_EQ(reread.integer("kept"), 1);
    // A removal falls back to the registered default; a change not handed off is written when
    // deferral ends.
    d.remove("width");
    EXPECT_EQ(d.integer("width"), 240);
    d.setString("late", "x");
    // Ending deferral must itself write what is pending, because the turn that would have done so
    // is never run here.
    d.deferWrites(nullptr);
    EXPECT_EQ(UserDefaults(file, true).string("late"), "x");
    EXPECT_FALSE(UserDefaults(file, true).has("width"));
    EXPECT_EQ(turns.runPending(), 0u);  // the cancelled hand-off never runs
}

TEST(UserDefaults, ObserversHearChanges) {
    auto d = UserDefaults::throwaway();
    std::vector<std::string> heard;
    size_t token = d->addObserver([&](const std::string& key) { heard.push_back(key); });
    d->setString("a", "1");
    // The token from addObserver picks the observer to drop; the change to "b" must then go
    // unheard.
    d->removeObserver(token);
    d->setString("b", "2");
    EXPECT_EQ(heard, std::vector<std::string>{"a"});
}

TEST(Subprocess, AChildThatLeavesItsInputUnreadDoesNotEndTheCaller) {
    // More than a pipe holds, to a program that reads none of it: the caller gets its result.
    for (int i = 0; i < 5; ++i) {
        // 1 MiB is far more than a pipe usually buffers, so the write is still going on when the
        // child exits. Writing to a pipe without a reader raises SIGPIPE, which by default ends
        // the process. The repeats vary the timing between the two.
        auto r = runSubprocess({.executable = "/bin/true", .standardInput = std::string(1 << 20, 'x')});
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_TRUE(r->succeeded());
    }
}

TEST(Subprocess, RunsWithArgumentsEnvironmentFolderAndInput) {
    fs::path dir = testing::makeTempDir("proc");
    // With sh -c, the word after the script becomes $0, so "ignored" is not seen by the commands.
    auto r = runSubprocess({.executable = "/bin/sh",
                            .arguments = {"-c", "pwd; echo \"$GREETING\"; cat; echo err >&2; exit 3", "ignored"},
                            .environment = Environment{{"GREETING", "hello world"}, {"PATH", "/usr/bin:/bin"}},
                            .workingDirectory = dir.string(),
                            .standardInput = std::string("piped\n")});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->exitStatus, 3);
    // pwd may print the resolved path, so the expected one is made canonical in case the temporary
    // folder lies behind a symbolic link.
    EXPECT_EQ(r->standardOutput, fs::canonical(dir).string() + "\nhello world\npiped\n");
    EXPECT_EQ(r->standardError, "err\n");
    EXPECT_FALSE(r->succeeded());

    // Arguments are never interpreted by a shell.
    auto echo = runSubprocess({.executable = "echo", .arguments = {"$(id)", "a;b"}});
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->standardOutput, "$(id) a;b\n");
    EXPECT_TRUE(echo->succeeded());

    // Without input the child reads end-of-file at once.
    auto cat = runSubprocess({.executable = "cat", .timeout = std::chrono::seconds(5)});
    ASSERT_TRUE(cat);
    EXPECT_TRUE(cat->succeeded());
    EXPECT_FALSE(cat->timedOut);
}

TEST(Subprocess, LargeInputAndOutputDoNotDeadlock) {
    std::string big(1 << 20, 'x');
    // cat writes while it reads, so both pipes fill. A caller that sent all its input before
    // reading any output would wait on cat while cat waited on it.
    auto r = runSubprocess({.executable = "cat", .standardInput = big, .timeout = std::chrono::seconds(20)});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->standardOutput.size(), big.size());
}

TEST(Subprocess, FailuresAreReported) {
    auto missing = runSubprocess({.executable = "/nonexistent/tool"});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("cannot start"), std::string::npos);
    auto badDir = runSubprocess({.executable = "true", .workingDirectory = std::string("/nonexistent-dir")});
    ASSERT_FALSE(badDir);
    EXPECT_NE(badDir.error().message.find("cannot enter"), std::string::npos);
    // $$ is the shell's own process id. A child that did start and then died from a signal is a
    // result, not an error: the signal is reported and exitStatus is -1.
    auto killed = runSubprocess({.executable = "/bin/sh", .arguments = {"-c", "kill -TERM $$"}});
    ASSERT_TRUE(killed);
    EXPECT_EQ(killed->terminationSignal, SIGTERM);
    EXPECT_EQ(killed->exitStatus, -1);
}

TEST(Subprocess, TimeLimitEndsTheWholeGroup) {
    fs::path marker = testing::makeTempDir("group") / "grandchild.pid";
    auto start = std::chrono::steady_clock::now();
    // The marker's path arrives as $0, and $! is the id of the background sleep. wait keeps the
    // shell alive beyond the 300 ms limit, so the limit is what ends it.
    auto r = runSubprocess({.executable = "/bin/sh",
                            .arguments = {"-c", "sleep 30 & echo $! > \"$0\"; wait", marker.string()},
                            .timeout = std::chrono::milliseconds(300)});
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->timedOut);
    // Well under the 30 seconds of the sleep: a grandchild that survived with the output pipes
    // open could hold the caller up that long.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    pid_t grandchild = std::stoi(testing::readFile(marker));
    // Signal 0 sends nothing and only asks whether the process exists. A killed process still
    // exists until it is reaped, hence the wait.
    EXPECT_TRUE(testing::waitUntil([&] { return ::kill(grandchild, 0) != 0; }, std::chrono::seconds(5)));
}

TEST(UnixSocket, ReadLineTakesOneLineAndLeavesTheRestOnTheStream) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    std::string big(10000, 'x');
    // 6 + 10,000 + 6 bytes go out in one call, so a reader that took more than its line would lose
    // the start of the next. It is little enough to sit in the socket buffer while nobody reads
    // yet.
    ASSERT_TRUE(unixsocket::writeAll(pair[0], "first\n" + big + "\nthird"));
    EXPECT_EQ(unixsocket::readLine(pair[1], 100), "first");
    EXPECT_EQ(unixsocket::readLine(pair[1], 20000), big);
    ::shutdown(pair[0], SHUT_WR);
    // A line cut off by the end of the stream is no line.
    EXPECT_EQ(unixsocket::readLine(pair[1], 100), std::nullopt);
    ::close(pair[0]);
    ::close(pair[1]);

    // Too long, and a pipe, which cannot be peeked.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ASSERT_TRUE(unixsocket::writeAll(pair[0], big + "\n"));
    // The line has 10,000 characters against a limit of 100; it is refused, not returned cut
    // short.
    EXPECT_EQ(unixsocket::readLine(pair[1], 100), std::nullopt);
    ::close(pair[0]);
    ::close(pair[1]);
    // For a pipe, pair[0] is the reading end and pair[1] the writing end, so the roles are swapped
    // from the socket pairs above.
    ASSERT_EQ(::pipe(pair), 0);
    ASSERT_TRUE(unixsocket::writeAll(pair[1], "a\nb\n"));
    EXPECT_EQ(unixsocket::readLine(pair[0], 10), "a");
    // "b" is still there only if the first call took no more than "a" and its newline.
    EXPECT_EQ(unixsocket::readLine(pair[0], 10), "b");
    ::close(pair[0]);
    ::close(pair[1]);
}

TEST(Scheduler, ManualTimeRunsTasksInOrderAndHonoursCancel) {
    ManualScheduler s;
    std::vector<std::string> ran;
    auto t0 = s.now();
    s.postAfter(std::chrono::seconds(180), [&] { ran.push_back("timeout"); });
    auto cancelled = s.postAfter(std::chrono::seconds(10), [&] { ran.push_back("cancelled"); });
    s.post([&] {
        ran.push_back("now");
        // Posted from inside a running task at time zero, so it falls due at 5 seconds.
        s.postAfter(std::chrono::seconds(5), [&] { ran.push_back("later"); });
    });
    s.cancel(cancelled);
    // Only the task due now runs and is counted; the one it posts has to wait for the clock to
    // move.
    EXPECT_EQ(s.runPending(), 1u);
    // Passes 5 seconds, where "later" runs, and 10, where the cancelled task would have, but stops
    // one second short of the timeout at 180.
    s.advance(std::chrono::seconds(179));
    EXPECT_EQ(ran, (std::vector<std::string>{"now", "later"}));
    s.advance(std::chrono::seconds(1));
    EXPECT_EQ(ran.back(), "timeout");
    EXPECT_EQ(s.now() - t0, std::chrono::seconds(180));
    EXPECT_EQ(s.pendingCount(), 0u);
}

TEST(Scheduler, StrandRunsInPostedOrderOnOneThread) {
    StrandScheduler s;
    std::vector<int> order;
    std::thread::id worker;
    for (int i = 0; i < 100; ++i)
        s.post([&, i] {
            // order and worker are written on the scheduler's thread without a lock, so the test
            // may read them only after drain().
            order.push_back(i);
            worker = std::this_thread::get_id();
        });
    std::atomic<bool> delayed{false};
    s.postAfter(std::chrono::milliseconds(20), [&] { delayed = true; });
    s.drain();
    EXPECT_EQ(order.size(), 100u);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_NE(worker, std::this_thread::get_id());
    // drain() need not cover a task whose delay has not passed, so this one is waited for
    // separately.
    EXPECT_TRUE(testing::waitUntil([&] { return delayed.load(); }, std::chrono::seconds(5)));
}

// What one log line writes to standard error (a file here, so never a terminal).
std::string stderrOf(const std::function<void()>& body) {
    auto file = testing::makeTempDir("log") / "stderr";
    // Text already buffered belongs to the real standard error and has to leave before the
    // descriptor is switched.
    std::fflush(stderr);
    // Keeps a second descriptor for the real standard error; after the switch it is the only way
    // back.
    int saved = ::dup(STDERR_FILENO);
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
    body();
    // Flushed before switching back, or buffered output of body() would miss the file.
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    return testing::readFile(file);
}

TEST(Log, GoesToStandardErrorWhenNoSystemLoggerListens) {
    auto dir = testing::makeTempDir("syslog");
    // The socket path is shared by the whole process, so each step sets its own and the test ends
    // by putting /dev/log back.
    log::setSyslogSocket((dir / "missing").string());
    EXPECT_EQ(stderrOf([] { log::info("LogTest", "no logger"); }), "LogTest: no logger\n");

    // A plain file where the socket belongs is no logger either.
    testing::writeFile(dir / "file", "");
    log::setSyslogSocket((dir / "file").string());
    EXPECT_EQ(stderrOf([] { log::error("LogTest", "still none"); }), "LogTest: still none\n");

    // With a logger listening the line is its alone (standard error is no terminal here).
    int listener = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    auto socketPath = (dir / "log").string();
    // Copying at most one byte less than the array, which was zeroed above, leaves the path
    // terminated.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    // Binding creates the socket file. A datagram socket needs no listen or accept: the line waits
    // in its queue, and the test looks only at what reached standard error.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    log::setSyslogSocket(socketPath);
    EXPECT_EQ(stderrOf([] { log::tagged("KRN-TEST", "to the logger"); }), "");
    ::close(listener);
    log::setSyslogSocket("/dev/log");
}

}  // namespace
}  // namespace kestrune
