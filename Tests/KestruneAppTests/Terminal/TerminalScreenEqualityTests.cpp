// The emulator's screen text against a reference terminal: the same program at the same size,
// after the same keys, in a real pseudo-terminal here and in a tmux pane there.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "Platform/TerminalEmulator.h"
#include "Support/Subprocess.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using Screen = std::vector<std::string>;

// Trailing blanks and trailing empty rows carry no text.
Screen normalised(Screen screen) {
    for (auto& line : screen)
        while (!line.empty() && line.back() == ' ') line.pop_back();
    while (!screen.empty() && screen.back().empty()) screen.pop_back();
    return screen;
}

std::string joined(const Screen& screen) {
    std::string out;
    for (const auto& l : screen) out += l + "\n";
    return out;
}

// Calls `read` until two reads 500 ms apart agree (or time runs out); returns the last.
template <class F>
Screen settled(F read, std::chrono::milliseconds limit = 10s) {
    auto end = std::chrono::steady_clock::now() + limit;
    Screen last = read();
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(500ms);
        Screen next = read();
        if (next == last) return next;
        last = std::move(next);
    }
    return last;
}

class EmulatorSession {
public:
    EmulatorSession(int rows, int cols, const std::vector<std::string>& argv) : emulator_(rows, cols) {
        winsize ws{static_cast<unsigned short>(rows), static_cast<unsigned short>(cols), 0, 0};
        pid_ = forkpty(&master_, nullptr, nullptr, &ws);
        if (pid_ == 0) {
            setenv("TERM", "xterm-256color", 1);
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        emulator_.callbacks().output = [this](std::string_view bytes, bool) { type(bytes); };
    }
    ~EmulatorSession() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    void type(std::string_view bytes) { (void)!::write(master_, bytes.data(), bytes.size()); }
    Screen screen() {
        pollfd p{master_, POLLIN, 0};
        while (poll(&p, 1, 50) > 0) {
            char buf[16384];
            ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) break;
            emulator_.feed(std::string_view(buf, static_cast<size_t>(n)));
        }
        return normalised(emulator_.screenLines());
    }
    Screen settledScreen() { return settled([&] { return screen(); }); }

private:
    TerminalEmulator emulator_;
    int master_ = -1;
    pid_t pid_ = -1;
};

class TmuxSession {
public:
    TmuxSession(int rows, int cols, const std::vector<std::string>& argv)
        : socket_("kestrune-eq-" + std::to_string(::getpid()) + "-" + std::to_string(++counter_)) {
        std::vector<std::string> args{"-L", socket_, "-f", "/dev/null", "new-session", "-d", "-s", "eq", "-x",
                                      std::to_string(cols), "-y", std::to_string(rows), "--", "env", "TERM=xterm-256color"};
        args.insert(args.end(), argv.begin(), argv.end());
        ok_ = tmux(args).has_value();
        // The pane must keep the size asked for whatever clients come and go.
        tmux({"-L", socket_, "set-option", "-g", "status", "off"});
        // An escape reaches the program at once, as it does in ours.
        tmux({"-L", socket_, "set-option", "-s", "escape-time", "0"});
        tmux({"-L", socket_, "resize-window", "-t", "eq", "-x", std::to_string(cols), "-y", std::to_string(rows)});
    }
    ~TmuxSession() { tmux({"-L", socket_, "kill-server"}); }
    bool ok() const { return ok_; }
    void type(std::string_view bytes) {
        std::vector<std::string> args{"-L", socket_, "send-keys", "-t", "eq", "-H"};
        static const char* hex = "0123456789abcdef";
        for (unsigned char c : bytes) args.push_back(std::string{hex[c >> 4], hex[c & 15]});
        tmux(args);
    }
    Screen screen() {
        auto out = tmux({"-L", socket_, "capture-pane", "-p", "-t", "eq"});
        Screen lines;
        if (!out) return lines;
        size_t start = 0;
        for (size_t lf; (lf = out->find('\n', start)) != std::string::npos; start = lf + 1) lines.push_back(out->substr(start, lf - start));
        return normalised(lines);
    }
    Screen settledScreen() { return settled([&] { return screen(); }); }

private:
    static std::optional<std::string> tmux(const std::vector<std::string>& args) {
        SubprocessOptions options{"/usr/bin/tmux", args};
        options.timeout = 10s;
        auto r = runSubprocess(options);
        if (!r || !r->succeeded()) return std::nullopt;
        return r->standardOutput;
    }
    static inline std::atomic<int> counter_{0};
    std::string socket_;
    bool ok_ = false;
};

// Runs the program in both terminals and compares the screens after each step of keys.
void expectSameScreens(int rows, int cols, const std::vector<std::string>& argv, const std::vector<std::string>& steps,
                       const std::function<Screen(Screen)>& view = [](Screen s) { return s; }) {
    TmuxSession reference(rows, cols, argv);
    ASSERT_TRUE(reference.ok());
    EmulatorSession ours(rows, cols, argv);
    Screen theirs = view(reference.settledScreen()), mine = view(ours.settledScreen());
    EXPECT_EQ(joined(mine), joined(theirs)) << "at start";
    for (size_t i = 0; i < steps.size(); ++i) {
        reference.type(steps[i]);
        ours.type(steps[i]);
        theirs = view(reference.settledScreen());
        mine = view(ours.settledScreen());
        EXPECT_EQ(joined(mine), joined(theirs)) << "after step " << i;
        EXPECT_FALSE(theirs.empty()) << "after step " << i;
    }
}

std::string numberedFile(int count) {
    auto file = testing::makeTempDir("screens") / "rows.txt";
    std::string body;
    for (int i = 1; i <= count; ++i) body += "row " + std::to_string(i) + " of the file, with some words after it\n";
    testing::writeFile(file, body);
    return file.string();
}

TEST(TerminalScreenEquality, Vim) {
    std::string file = numberedFile(300);
    expectSameScreens(30, 100, {"vim", "-u", "NONE", "-N", "-n", "-i", "NONE", "-c", "set ttimeout ttimeoutlen=10", file},
                      {":set number\r", ":120\r", "dd", "ohello there\x1b", "\x06", ":vsplit\r", ":q!\r"});
}

TEST(TerminalScreenEquality, Less) {
    std::string file = numberedFile(300);
    expectSameScreens(24, 80, {"less", file}, {" ", " ", "b", "G", "/row 150\r", "g"});
}

TEST(TerminalScreenEquality, Vttest) {
    // The menu, the screens of the insert and delete tests, and the first screen-feature tests
    // (wrap-around, tab stops, 80 columns); the reference does not switch to 132 columns, so
    // the tests from there on are not compared.
    expectSameScreens(24, 80, {"vttest"}, {"8\r", "\r", "\r", "\r", "\r", "\r", "\r", "\r", "2\r", "\r", "\r", "\r"});
}

// Screens where the reference itself is wrong (its cursor report ignores origin mode) or shows the
// line-drawing set as plain letters: vttest's own words say what is right.
TEST(TerminalScreenEquality, VttestSavedCharacterSetsAndTheCursorReportUnderOriginMode) {
    EmulatorSession ours(24, 80, {"vttest"});
    auto show = [&](const std::string& keys) {
        ours.type(keys);
        return ours.settledScreen();
    };
    auto find = [](const Screen& screen, const std::string& start) {
        for (const auto& line : screen)
            if (line.rfind(start, 0) == 0) return line;
        return std::string();
    };
    ours.settledScreen();
    // The last of the screen features: ten of each character with each rendition, drawn between
    // cursor saves and restores that carry the character set.
    Screen screen = show("2\r");
    for (int i = 0; i < 20 && find(screen, "Test of the SAVE/RESTORE").empty(); ++i) screen = show("\r");
    ASSERT_FALSE(find(screen, "Test of the SAVE/RESTORE").empty()) << joined(screen);
    std::string ten;
    for (int i = 0; i < 10; ++i) ten += "\xe2\x94\x80";
    EXPECT_EQ(find(screen, "line:"), "line:      " + ten + "  " + ten + "  " + ten + "  " + ten + "  " + ten) << joined(screen);
    // Back to the menu, then the device status reports: the cursor report under origin mode.
    show("\r");
    show("6\r");
    screen = show("3\r");
    int ok = 0;
    for (const auto& line : screen) ok += line.find("R  -- OK") != std::string::npos;
    EXPECT_EQ(ok, 2) << joined(screen);
    EXPECT_TRUE(find(screen, "Report is: <27> [ 8").empty()) << joined(screen);
}

// The tab stop test, whose stops are put back from the terminal's report, and then the back-tab
// screen: the reference answers no report, so these are the screens xterm shows. Each step waits
// for the screen it leads to.
TEST(TerminalScreenEquality, VttestTabStopRestoreAndTheBackTabAfterIt) {
    EmulatorSession ours(24, 80, {"vttest"});
    auto until = [&](const std::string& text) {
        const auto end = std::chrono::steady_clock::now() + 60s;
        Screen screen = ours.screen();
        while (joined(screen).find(text) == std::string::npos && std::chrono::steady_clock::now() < end) screen = ours.screen();
        return screen;
    };
    auto step = [&](const char* keys, const std::string& shows) {
        ours.type(keys);
        return until(shows);
    };
    until("Enter choice number (0 - 12)");
    step("11\r", "Menu 11: ");
    step("2\r", "Menu 11.2: ");
    step("5\r", "Menu 11.2.5: ");
    step("3\r", "Menu 11.2.5.3: ");
    const std::string ruler8 = "*---+---*1----+-*--2----*----3--*-+----4*---+---*5----+-*--6----*----7--*-+----8";
    const std::string stops8 = "*       *       *       *       *       *       *       *       *       *";
    const Screen restored{"Testing Restore Presentation State (DECRSPS): tabstops", "", "Original:", ruler8, stops8, "",
                          "Modified:",
                          "*---+--*-1----*----2-*--+---*3----+*---4--*-+----*----+-*--6---*+----7*---+--*-8",
                          "*      *      *      *      *      *      *      *      *      *      *      *",
                          "*---+-*--1--*-+---*2----*----3*---+-*--4--*-+---*5----*----6*---+-*--7--*-+---*8",
                          "*     *     *     *     *     *     *     *     *     *     *     *     *     *",
                          "*---+*---1*---+*---2*---+*---3*---+*---4*---+*---5*---+*---6*---+*---7*---+*---8",
                          "*    *    *    *    *    *    *    *    *    *    *    *    *    *    *    *",
                          "*---*---*1--*-+-*--2*---*---*3--*-+-*--4*---*---*5--*-+-*--6*---*---*7--*-+-*--8",
                          "*   *   *   *   *   *   *   *   *   *   *   *   *   *   *   *   *   *   *   *", "",
                          "Restore:", ruler8, stops8, "", "", "", "Push <RETURN>"};
    EXPECT_EQ(joined(step("5\r", "Push <RETURN>")), joined(restored));
    step("\r", "Menu 11.2.5.3: ");
    step("0\r", "Menu 11.2.5: ");
    step("0\r", "Menu 11.2: ");
    step("0\r", "Menu 11: ");
    step("5\r", "Menu 11.5: ");
    Screen backTabs(20, "1       2       3       4       5       6       7       8       9       10");
    backTabs.push_back("----+----1----+----2----+----3----+----4----+----5----+----6----+----7----+----8");
    backTabs.push_back("Test Cursor-Back-Tab (CBT)");
    backTabs.push_back("The tab-stops should be numbered consecutively starting at 1 in screen.");
    backTabs.push_back("Push <RETURN>");
    EXPECT_EQ(joined(step("2\r", "Push <RETURN>")), joined(backTabs));
}

// vttest's alternate-screen tests: each saves the cursor on the primary screen, saves another on
// the alternate one, and checks by a cursor report that leaving puts the primary one back.
TEST(TerminalScreenEquality, VttestAlternateScreensPutTheSavedCursorBack) {
    EmulatorSession ours(24, 80, {"vttest"});
    auto until = [&](const std::string& text) {
        const auto end = std::chrono::steady_clock::now() + 60s;
        Screen screen = ours.screen();
        while (joined(screen).find(text) == std::string::npos && std::chrono::steady_clock::now() < end) screen = ours.screen();
        return screen;
    };
    auto step = [&](const char* keys, const std::string& shows) {
        ours.type(keys);
        return until(shows);
    };
    // The number a menu gives its entry that names `what`.
    auto entry = [](const Screen& menu, const std::string& what) {
        for (const auto& line : menu)
            if (line.find(what) != std::string::npos) {
                const size_t digit = line.find_first_of("0123456789");
                return digit == std::string::npos ? std::string() : line.substr(digit, line.find('.', digit) - digit);
            }
        return std::string();
    };
    until("Enter choice number (0 - 12)");
    Screen menu = step("11\r", "Menu 11: ");
    const std::string xterm = entry(menu, "XTERM");
    ASSERT_FALSE(xterm.empty()) << joined(menu);
    menu = step((xterm + "\r").c_str(), "Menu 11." + xterm + ": ");
    const std::string alternate = entry(menu, "Alternate-Screen");
    ASSERT_FALSE(alternate.empty()) << joined(menu);
    const std::string altMenu = "Menu 11." + xterm + "." + alternate + ": ";
    menu = step((alternate + "\r").c_str(), altMenu);
    for (const char* test : {"Switch to/from alternate screen", "mode 1047", "mode 1049"}) {
        SCOPED_TRACE(test);
        const std::string number = entry(menu, test);
        ASSERT_FALSE(number.empty()) << joined(menu);
        step((number + "\r").c_str(), "The next screen will be filled");
        step("\r", "EEEEEEEEEEEEEEEEEEEE");
        const Screen last = step("\r", "cursor save/restore");
        EXPECT_NE(joined(last).find("cursor save/restore ok"), std::string::npos) << joined(last);
        step("\r", altMenu);
    }
}

TEST(TerminalScreenEquality, TopHeaderAndLabels) {
    // Numbers change from one refresh to the next; the labels, the column titles and where they
    // stand on the screen do not.
    auto structure = [](Screen s) {
        Screen out;
        // The header down to the column titles.
        for (size_t i = 0; i < s.size() && i < 20; ++i) {
            // Only the words and their order: numbers, their widths and the blanks around them
            // change from one refresh to the next.
            std::string line;
            for (char c : s[i])
                if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '%') line.push_back(c);
            // Load averages and uptimes differ in their wording ("1 min", "1:02").
            if (i == 0) line = line.substr(0, line.find("up"));  // "top", then the uptime's words
            out.push_back(line);
            if (s[i].find("PID") != std::string::npos) break;
        }
        return out;
    };
    expectSameScreens(30, 120, {"top", "-d", "100"}, {"c", "1"}, structure);
}

}  // namespace
}  // namespace kestrune
