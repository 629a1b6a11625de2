/*
 * Checks how the Kestrune program reads its command line, first by calling the parsing functions
 * directly and then by running the built binary as a child process. The direct tests feed argument
 * lists, saved window frames and widths through tables of cases and compare exact results. The
 * process tests go through runSubprocess with an environment built for an offscreen run, and judge
 * exit status, output and what is left on disk. For the disk checks the child gets its own home,
 * temporary and runtime folders; TreeWatch records entries made while it runs, and plain listings
 * show what remains after it.
 */
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Shell/KestruneApp.h"
#include "Support/JSON.h"
#include "Support/Subprocess.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using KestruneApp::FlagMatch;

// The number in a FlagMatch is the flag's row in the table, and the lowest row wins whatever the
// order on the command line: --dump-release-notes (row 1) beats --self-test-menu (row 29) given
// before it. A flag short of its required values does not match at all, while the value of
// --graph-doctor may be left out. Names must match whole and in the same case.
TEST(KestruneAppFlags, FirstMatchingFlagOfTheTableDecides) {
    struct Case {
        std::vector<std::string> args;
        std::optional<FlagMatch> expected;
    } cases[] = {
        {{"Kestrune"}, std::nullopt},
        {{"Kestrune", "--self-test-menu", "--dump-release-notes"}, FlagMatch{1, "--dump-release-notes", {}}},
        {{"Kestrune", "--screenshot-ui"}, std::nullopt},
        {{"Kestrune", "--screenshot-ui", "/out"}, FlagMatch{38, "--screenshot-ui", {"/out"}}},
        {{"Kestrune", "--graph-doctor"}, FlagMatch{6, "--graph-doctor", {}}},
        {{"Kestrune", "--graph-doctor", "/ws"}, FlagMatch{6, "--graph-doctor", {"/ws"}}},
        {{"Kestrune", "--convert-stage-board", "/p"}, std::nullopt},
        {{"Kestrune", "--convert-stage-board", "/p", "Board"}, FlagMatch{5, "--convert-stage-board", {"/p", "Board"}}},
        {{"Kestrune", "--SELF-TEST-MENU", "--self-test-menux"}, std::nullopt},
        {{"Kestrune", "--self-test-detection", "--self-test-remotes"}, FlagMatch{34, "--self-test-remotes", {}}},
        {{"--self-test-menu"}, FlagMatch{29, "--self-test-menu", {}}},  // argument 0 counts too
    };
    for (const auto& c : cases) EXPECT_EQ(KestruneApp::matchFlag(c.args), c.expected) << c.args.back();
    // Pins the table's length. A row added or moved shifts the rows after it, so the numbers
    // expected above and in the alias test change with it.
    EXPECT_EQ(KestruneApp::flagTable().size(), 40u);
}

// Its modes, their values, its window flags and Qt's own options pass; any other word is refused.
TEST(KestruneAppFlags, OnlyWordsItTakesPass) {
    using Args = std::vector<std::string>;
    for (const Args& ok : {Args{"Kestrune"}, Args{"Kestrune", "-platform", "offscreen", "--self-test-menu"},
                           Args{"Kestrune", "--platform", "xcb", "-style", "Fusion", "-reverse"},
                           Args{"Kestrune", "-qmljsdebugger=port:3768"}, Args{"Kestrune", "--open-task-launcher"},
                           Args{"Kestrune", "--graph-doctor", "/ws"}, Args{"Kestrune", "--graph-doctor", "-reverse"},
                           Args{"Kestrune", "--convert-stage-board", "/p", "Board"}, Args{"Kestrune", "--"}})
        EXPECT_EQ(KestruneApp::argumentProblem(ok), std::nullopt) << ok.back();
    // The problem texts are compared word for word. A lone "--" passes, but it ends the options
    // without opening a list of operands, so the x after it is still refused.
    struct Case {
        Args args;
        std::string problem;
    } refused[] = {
        {{"Kestrune", "--bogus"}, "unknown option: --bogus"},
        {{"Kestrune", "-x"}, "unknown option: -x"},
        {{"Kestrune", "notes.txt"}, "unexpected argument: notes.txt"},
        {{"Kestrune", "--self-test-menu", "--", "x"}, "unexpected argument: x"},
        {{"Kestrune", "--screenshot-ui"}, "--screenshot-ui requires a value"},
        {{"Kestrune", "--convert-stage-board", "/p"}, "--convert-stage-board requires two values"},
        {{"Kestrune", "-platform"}, "-platform requires a value"},
        {{"Kestrune", "--self-test-menux"}, "unknown option: --self-test-menux"},
    };
    for (const auto& c : refused) EXPECT_EQ(KestruneApp::argumentProblem(c.args), c.problem) << c.args.back();
    // The daemon host's self-test answers to its other name too.
    auto aliased = KestruneApp::withModeAliases({"Kestrune", "--self-test-rezu"});
    // The alias is rewritten before either function sees it: the match carries the table's own
    // spelling, --self-test-ptyd, and not the word that was typed.
    EXPECT_EQ(KestruneApp::argumentProblem(aliased), std::nullopt);
    EXPECT_EQ(KestruneApp::matchFlag(aliased), (FlagMatch{9, "--self-test-ptyd", {}}));
}

// A frame keeps its size if it can and is moved just far enough to fit. On the 1920x1080 screen, x
// -300 becomes 0 and y 900 becomes 1080 - 800 = 280; at the second screen's right edge x becomes
// 1920 + 1280 - 1000 = 2200. With its screen gone it is centred on the first: (1920 - 1000) / 2 =
// 460 and (1080 - 700) / 2 = 190.
TEST(KestruneAppFlags, ARestoredWindowFitsItsScreen) {
    const QSize minimum(900, 600);
    // This screen is lower than the minimum height, 540 against 600, so its case also shows that
    // the screen's size wins over the minimum.
    const std::vector<QRect> one = {QRect(0, 0, 960, 540)};  // 1920x1080 at QT_SCALE_FACTOR=2
    const std::vector<QRect> two = {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
    struct Case {
        QRect saved;
        std::vector<QRect> screens;
        QRect expected;
    } cases[] = {
        {QRect(100, 80, 1400, 900), two, QRect(100, 80, 1400, 900)},        // as it was
        {QRect(40, 30, 1800, 1000), one, QRect(0, 0, 960, 540)},            // larger than the screen
        {QRect(-300, 900, 1200, 800), two, QRect(0, 280, 1200, 800)},       // partly off: moved in
        {QRect(2000, 100, 1000, 700), two, QRect(2000, 100, 1000, 700)},    // on the second screen
        {QRect(2600, 500, 1000, 700), two, QRect(2200, 324, 1000, 700)},    // off its right edge
        {QRect(5000, 5000, 1000, 700), two, QRect(460, 190, 1000, 700)},    // its screen is gone
        {QRect(10, 10, 300, 200), two, QRect(10, 10, 900, 600)},            // below the minimum
    };
    for (const auto& c : cases) EXPECT_EQ(KestruneApp::restoredFrame(c.saved, minimum, c.screens), c.expected) << c.saved.x();
}

TEST(KestruneAppFlags, PaneColumnsAndWedgeSeconds) {
    EXPECT_EQ(KestruneApp::paneColumns(0, std::nullopt), 1);
    EXPECT_EQ(KestruneApp::paneColumns(2400, 1280), 5);
    // A width of 0 gives one column even when the second argument has a value, so the result never
    // drops to 0 here.
    EXPECT_EQ(KestruneApp::paneColumns(0, 1280), 1);
    EXPECT_EQ(KestruneApp::paneColumns(0, 400), 1);
    EXPECT_EQ(KestruneApp::paneColumns(930, std::nullopt), 2);
    EXPECT_EQ(KestruneApp::parseSeconds("15"), 15.0);
    EXPECT_EQ(KestruneApp::parseSeconds("2.5"), 2.5);
    // The whole text has to be a number: surrounding blanks, a unit or an empty string give no
    // value instead of a partly read one.
    for (auto bad : {"", " 15", "15 ", "15s", "abc"}) EXPECT_FALSE(KestruneApp::parseSeconds(bad)) << bad;
}

// Runs the built binary with the caller's environment, changed only to need no display, and
// returns its output. If the process cannot be run, the failure is recorded here and an empty
// result comes back, so the caller's own checks still execute.
SubprocessResult runApp(std::vector<std::string> args) {
    SubprocessOptions options;
    options.executable = (testing::binDir() / "Kestrune").string();
    options.arguments = std::move(args);
    auto env = subprocess::currentEnvironment();
    env["QT_QPA_PLATFORM"] = "offscreen";
    options.environment = env;
    options.timeout = std::chrono::seconds(30);
    auto result = runSubprocess(options);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and so does not
    // compile in a function that returns one.
    EXPECT_TRUE(result) << (result ? "" : result.error().message);
    return result ? *result : SubprocessResult{};
}

TEST(KestruneAppFlags, TheBinaryRunsModes) {
    // Both flags are modes, so this repeats the table's precedence on the real binary: row 1 beats
    // row 29, and the output is the notes' JSON instead of the menu test's line.
    auto dump = runApp({"--self-test-menu", "--dump-release-notes"});
    EXPECT_EQ(dump.exitStatus, 0);
    // With exceptions turned off, text that is not JSON parses to a discarded value, which is no
    // array, so bad output fails the check with the output printed.
    EXPECT_TRUE(Json::parse(dump.standardOutput, nullptr, false).is_array()) << dump.standardOutput;

    // With no memory yet the doctor finds the loaded page showing its empty text, no script failing.
    auto doctor = runApp({"--graph-doctor"});
    EXPECT_EQ(doctor.exitStatus, 0) << doctor.standardError;
    EXPECT_NE(doctor.standardOutput.find("#empty class: shown"), std::string::npos) << doctor.standardOutput;
    EXPECT_NE(doctor.standardOutput.find("js errors: none"), std::string::npos) << doctor.standardOutput;
    EXPECT_EQ(doctor.standardError.find("Uncaught"), std::string::npos) << doctor.standardError;

    auto menu = runApp({"--self-test-menu"});
    EXPECT_EQ(menu.exitStatus, 0) << menu.standardError;
    EXPECT_EQ(menu.standardOutput, "menu self-test passed\n");
}

// Every folder and file made anywhere below a folder while it is watched: folders are watched as
// they appear, and each is listed once its watch is in place, so nothing made before is missed.
class TreeWatch {
public:
    // The root is watched and listed before the thread starts, so whatever is made after the
    // constructor returns raises an event.
    explicit TreeWatch(fs::path root) : root_(std::move(root)) {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // Gives the thread something to wake up on: its poll has no timeout and would otherwise
        // sleep until the next file event.
        stop_ = ::eventfd(0, EFD_CLOEXEC);
        add(root_);
        thread_ = std::thread([this] { run(); });
    }
    // Wakes the thread and joins it before the descriptors are closed, since it polls and reads
    // them until it returns.
    ~TreeWatch() {
        uint64_t one = 1;
        (void)!::write(stop_, &one, sizeof one);
        thread_.join();
        ::close(fd_);
        ::close(stop_);
    }
    // Returns a copy taken under the lock, as the thread may be inserting at the same moment.
    std::set<std::string> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    void add(const fs::path& dir) {
        // The watch comes before the listing below. The other way round, an entry made between the
        // two would be in neither; this way it may turn up in both, and the set in note drops the
        // second.
        int wd = ::inotify_add_watch(fd_, dir.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
        if (wd < 0) return;
        // An event carries only the watch number and a bare name, so the folder's path has to be
        // kept to rebuild the full one.
        dirs_[wd] = dir;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir, ec)) note(e.path());
    }
    // Records a path relative to the root and, for a folder, goes on into add, which calls back
    // here for each entry: together they walk a whole new subtree.
    void note(const fs::path& path) {
        {
            // The lock is held for the insert alone. add leads back to this function, and locking
            // a std::mutex twice on one thread would deadlock.
            std::lock_guard lock(mutex_);
            if (!seen_.insert(fs::relative(path, root_).string()).second) return;
        }
        std::error_code ec;
        // symlink_status does not follow links, so a link to a folder is recorded but not entered,
        // and the walk stays below the root.
        if (fs::is_directory(fs::symlink_status(path, ec))) add(path);
    }
    void run() {
        // Aligned for inotify_event because the bytes read are used in place as such structures.
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
            // poll can fail when a signal interrupts it; the wait is simply started again.
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) return;
            ssize_t n = ::read(fd_, buffer, sizeof buffer);
            // A failed read gives -1 and the loop body is skipped. One read can return several
            // events back to back.
            for (ssize_t at = 0; at < n;) {
                auto* event = reinterpret_cast<inotify_event*>(buffer + at);
                // Events about a watched folder itself, such as its watch ending, have no name and
                // are passed over.
                if (event->len > 0 && dirs_.count(event->wd)) note(dirs_[event->wd] / event->name);
                // Events vary in size: len counts the name with its padding, so a 16-byte header
                // with a len of 16 puts the next event 32 bytes on.
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }

    fs::path root_;
    int fd_ = -1, stop_ = -1;
    // Needs no lock: the constructor fills it before the thread starts, and from then on only the
    // thread uses it.
    std::map<int, fs::path> dirs_;
    std::mutex mutex_;
    std::set<std::string> seen_;
    std::thread thread_;
};

// A web page's site data is written by the engine's own threads when the page closes, which on a
// busy machine comes after the scratch folder is gone and makes it again: a self-test's browser
// keeps its site data in memory, so nothing of the engine lands in the folder at all.
TEST(KestruneAppFlags, ASelfTestsBrowserWritesNothingIntoItsScratchFolder) {
    auto user = testing::makeTempDir("web-scratch");
    auto home = user / "home", tmp = user / "tmp", run = user / "run";
    for (const auto& dir : {home, tmp, run}) fs::create_directories(dir);
    // The XDG runtime folder is meant to be open to its owner alone, so the permissions are set
    // explicitly, whatever the umask gave.
    fs::permissions(run, fs::perms::owner_all);
    SubprocessOptions options;
    options.executable = (testing::binDir() / "Kestrune").string();
    options.arguments = {"--self-test-appactions"};
    auto env = subprocess::currentEnvironment();
    // Values inherited from the test's own environment could point the child to folders outside
    // the ones made here; without them the defaults under HOME apply.
    for (auto name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "KESTRUNE_ROOT"})
        env.erase(name);
    env["HOME"] = home.string();
    env["TMPDIR"] = tmp.string();
    env["XDG_RUNTIME_DIR"] = run.string();
    env["QT_QPA_PLATFORM"] = "offscreen";
    env["QT_QUICK_BACKEND"] = "software";
    options.environment = env;
    options.timeout = std::chrono::seconds(180);
    std::set<std::string> made;
    {
        // Watching starts before the process does, and seen is read after it has ended but before
        // the watch goes out of scope.
        TreeWatch watch(tmp);
        auto result = runSubprocess(options);
        ASSERT_TRUE(result);
        ASSERT_EQ(result->exitStatus, 0) << result->standardOutput << result->standardError;
        made = watch.seen();
    }
    // The watch saw the run's scratch folder being made, so it would have seen the engine's too.
    bool sawScratch = false;
    for (const auto& path : made) {
        // True for the scratch folder and also for paths below it, as only the start of the
        // relative path is compared.
        if (path.rfind("kestrune-self-test.", 0) == 0) sawScratch = true;
        EXPECT_EQ(path.find("QtWebEngine"), std::string::npos) << path;
    }
    EXPECT_TRUE(sawScratch);
}

// Self-tests provision what the application does (instance root, defaults, agent files, the
// commands in ~/.local/bin): in a home of their own, gone when they end, never the user's.
TEST(KestruneAppFlags, SelfTestsLeaveTheUsersHomeAlone) {
    auto user = testing::makeTempDir("user");
    auto home = user / "home", tmp = user / "tmp", run = user / "run";
    for (const auto& dir : {home, tmp, run}) fs::create_directories(dir);
    fs::permissions(run, fs::perms::owner_all);
    // The one entry the home holds beforehand. The check after each mode expects exactly this
    // list, so both an added and a removed entry show.
    testing::writeFile(home / ".zshrc", "");
    auto out = user / "out";
    fs::create_directories(out);
    const std::vector<std::vector<std::string>> modes = {
        {"--self-test-menu"},
        {"--self-test-status-watcher"},
        {"--self-test-ptyd"},
        {"--self-test-tab-hit-targets"},
        {"--self-test-appactions"},
        {"--self-test-remotes"},
        {"--self-test-remote-workspace"},
        {"--screenshot-remote-workspace", (out / "remote-workspace.png").string()},
        {"--screenshot-remotes", (out / "remotes.png").string()},
    };
    // The modes run one after another on the same folders, which are checked after each run, so a
    // failure names the mode after which it was first seen.
    for (const auto& arguments : modes) {
        const std::string& mode = arguments[0];
        SubprocessOptions options;
        options.executable = (testing::binDir() / "Kestrune").string();
        options.arguments = arguments;
        auto env = subprocess::currentEnvironment();
        for (auto name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "KESTRUNE_ROOT"})
            env.erase(name);
        env["HOME"] = home.string();
        env["TMPDIR"] = tmp.string();
        env["XDG_RUNTIME_DIR"] = run.string();
        env["QT_QPA_PLATFORM"] = "offscreen";
        env["QT_QUICK_BACKEND"] = "software";
        options.environment = env;
        options.timeout = std::chrono::seconds(180);
        auto result = runSubprocess(options);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->exitStatus, 0) << mode << ": " << result->standardOutput << result->standardError;
        std::vector<std::string> left;
        // The recursive listing includes folders, so even an empty one left behind fails the
        // comparison.
        for (const auto& e : fs::recursive_directory_iterator(home)) left.push_back(e.path().string());
        EXPECT_EQ(left, std::vector<std::string>{(home / ".zshrc").string()}) << mode;
        for (const auto& e : fs::directory_iterator(tmp)) ADD_FAILURE() << mode << " left " << e.path();
        for (const auto& e : fs::directory_iterator(run))
            // The desktop's own session folders (settings cache, sound server) are not the mode's.
            if (e.path().filename() != "dconf" && e.path().filename() != "pulse") ADD_FAILURE() << mode << " left " << e.path();
        for (const auto& e : fs::directory_iterator(out))
            if (e.path().extension() != ".png") ADD_FAILURE() << mode << " left " << e.path();
    }
    // Exit status 0 alone would not show that the two screenshot modes wrote their pictures.
    EXPECT_TRUE(fs::exists(out / "remote-workspace.png") && fs::exists(out / "remotes.png"));
}

}  // namespace
}  // namespace kestrune
