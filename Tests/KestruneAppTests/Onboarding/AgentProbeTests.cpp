/*
 * Runs the onboarding helpers against small fake programs and checks what they report. The probe
 * tests hand AgentProbe a shell built by fakeShell, or a real login shell in a temporary home, and
 * compare the names and version lines found. The installer tests check the line InstallCommand
 * builds, run it in real shells and look for the title that endedLine reads back. The voice and
 * probe tests change process-wide environment variables and put them back before they end. The
 * TourFrames tests need no set-up: they compare computed animation values at fixed phases.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>

#include "../Shell/ShellTestApp.h"
#include "Onboarding/AgentProbe.h"
#include "Onboarding/InstallCommand.h"
#include "Onboarding/OnboardingVoiceController.h"
#include "Onboarding/TourMotion.h"
#include "Support/Subprocess.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

// A login shell of the test's own: `shell -lic script` runs the script with the fake programs
// on PATH, after an optional start-up step. The PATH holds only them and the tools the probe
// uses, so what this machine has installed does not count.
fs::path fakeShell(const fs::path& dir, const std::string& startup) {
    auto bin = dir / "bin";
    fs::create_directories(bin);
    testing::writeFile(bin / "claude", "#!/bin/sh\necho '2.1.0 (Claude Code)'\n", true);
    // Prints nothing and fails, so a probe that finds it has a name with an empty version line to
    // report.
    testing::writeFile(bin / "hermes", "#!/bin/sh\nexit 3\n", true);
    // Some tests call this twice for one directory, and create_symlink throws when the link is
    // already there.
    for (const char* tool : {"head", "sleep", "cat"})
        if (!fs::exists(bin / tool)) fs::create_symlink(fs::path("/usr/bin") / tool, bin / tool);
    auto shell = dir / "shell";
    // Called as `shell -lic script`, the start-up step runs first, then `shift` drops `-lic` so
    // that $1 is the script. A start-up step that never returns therefore keeps the script from
    // running at all.
    testing::writeFile(shell, "#!/bin/sh\nPATH=" + bin.string() + "\nexport PATH\n" + startup +
                                  "\nshift\nexec /bin/sh -c \"$1\"\n", true);
    return shell;
}

// "Open Sound Settings" opens what the system has, and says so when it has none.
TEST(OnboardingVoice, SoundSettingsThatDoNotExistAreSaidSo) {
    auto bin = testing::makeTempDir("bin");
    // Copied into a string because setenv may replace the memory getenv points to.
    std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", bin.c_str(), 1);
    testing::shellApp();
    OnboardingVoiceController voice;
    // Tried off the GUI thread: changed() tells the outcome.
    int told = 0;
    QObject::connect(&voice, &OnboardingVoiceController::changed, [&] { ++told; });
    voice.openMicSettings();
    EXPECT_TRUE(testing::pumpUntil([&] { return told == 1; }));
    // Read before the second attempt, which replaces the note.
    std::string none = voice.soundSettingsNote().toStdString();
    // touch is named by its full path because PATH holds only the test's directory. $0 is the
    // script's own path, so the marker lands beside it as pavucontrol.ran.
    testing::writeFile(bin / "pavucontrol", "#!/bin/sh\n/usr/bin/touch \"$0.ran\"\n", true);
    voice.openMicSettings();
    EXPECT_TRUE(testing::pumpUntil([&] { return told == 2; }));
    std::string some = voice.soundSettingsNote().toStdString();
    ::setenv("PATH", oldPath.c_str(), 1);
    EXPECT_NE(none.find("No sound settings were found"), std::string::npos) << none;
    EXPECT_EQ(some, "");
    // The program runs as a process of its own and may write its marker after changed() has
    // arrived, hence the wait.
    EXPECT_TRUE(testing::waitUntil([&] { return fs::exists(bin / "pavucontrol.ran"); }));
}

// Being found does not depend on a good exit: hermes ends with 3 and still counts, with an empty
// version. opencode and codex have no program in the directory, so they are left out of the map
// instead of getting an empty entry, and the count is 2 of 4.
TEST(AgentProbe, OneShellFindsTheProgramsAndTheirVersionLines) {
    auto dir = testing::makeTempDir("probe");
    auto result = AgentProbe::probeVersions({"opencode", "claude", "codex", "hermes"}, fakeShell(dir, "").string());
    EXPECT_FALSE(result.timedOut);
    std::map<std::string, std::string> expected{{"claude", "2.1.0 (Claude Code)"}, {"hermes", ""}};
    EXPECT_EQ(result.found, expected);
    EXPECT_EQ(AgentProbe::countInstalled({"opencode", "claude", "codex", "hermes"}, fakeShell(dir, "").string()), 2);
}

// A user whose agent lives in ~/.local/bin, on PATH only through their shell's own login files:
// the probe asks their real shell, not another one.
TEST(AgentProbe, TheUsersOwnLoginShellFindsTheirAgent) {
    struct Case {
        std::string shell, file, text;
    };
    // bash reads .profile at login only when the home has no .bash_profile or .bash_login, which
    // holds for a new directory. fish looks for its configuration under XDG_CONFIG_HOME, so that
    // variable has to move along with HOME.
    const std::vector<Case> cases{
        {"/bin/bash", ".profile", "PATH=\"$HOME/.local/bin:$PATH\"\nexport PATH\n"},
        {"/usr/bin/fish", ".config/fish/config.fish", "set -gx PATH $HOME/.local/bin $PATH\n"},
    };
    const std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    const std::string oldConfig = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    for (const auto& c : cases) {
        // A missing shell fails the test instead of skipping quietly, and the other case still
        // runs.
        if (!fs::exists(c.shell)) {
            ADD_FAILURE() << c.shell << " is not installed";
            continue;
        }
        auto home = testing::makeTempDir("probe-home");
        testing::writeFile(home / ".local/bin/claude", "#!/bin/sh\necho '2.1.0 (Claude Code)'\n", true);
        testing::writeFile(home / c.file, c.text);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
        // Both calls have to come while HOME and XDG_CONFIG_HOME point at the temporary home. The
        // rest of PATH is still this machine's, so the absent program gets a name nobody has
        // installed.
        auto versions = AgentProbe::probeVersions({"claude", "codex-not-here"}, c.shell);
        const int installed = AgentProbe::countInstalled({"claude", "codex-not-here"}, c.shell);
        ::setenv("HOME", oldHome.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", oldConfig.c_str(), 1);
        EXPECT_EQ(versions.found, (std::map<std::string, std::string>{{"claude", "2.1.0 (Claude Code)"}})) << c.shell;
        EXPECT_EQ(installed, 1) << c.shell;
    }
}

// A tab parts name from version, and a carriage return before the line end is dropped. A line
// without a tab, such as a shell's greeting, becomes a name with an empty version; blank lines
// give nothing, and a later line for the same name wins, so claude ends as v2. The UTF-8 line
// separator in the last case ends a line as a newline does.
TEST(AgentProbe, OutputLinesAreReadAsTheShellPrintsThem) {
    struct Case {
        std::string output;
        std::map<std::string, std::string> versions;
    };
    for (const auto& c : std::vector<Case>{
             {"claude\t1.0\r\ncodex\t\n", {{"claude", "1.0"}, {"codex", ""}}},
             {"welcome to zsh\nclaude\tv1\tbeta\n\nclaude\tv2\n", {{"welcome to zsh", ""}, {"claude", "v2"}}},
             {"kimi\tx\xe2\x80\xa8grok\ty", {{"kimi", "x"}, {"grok", "y"}}},
         })
        EXPECT_EQ(AgentProbe::parseVersions(c.output), c.versions) << c.output;
    // Repeated names collapse in the set, but a leading space is kept, so " codex" stays distinct
    // from "codex".
    EXPECT_EQ(AgentProbe::parsePresence("claude\r\ncodex\nclaude\n codex\n"),
              (std::set<std::string>{"claude", "codex", " codex"}));
}

// A start-up file that waits for input gets none, and one that hangs is ended with everything it
// started once the limit runs out.
TEST(AgentProbe, StartUpFilesCannotHoldTheProbe) {
    auto dir = testing::makeTempDir("probe");
    // `read` meets the end of its input at once, so start-up goes on and claude is found well
    // within the five seconds.
    auto reads = AgentProbe::probeVersions({"claude"}, fakeShell(dir, "read answer").string(), std::chrono::seconds(5));
    EXPECT_FALSE(reads.timedOut);
    EXPECT_EQ(reads.found.count("claude"), 1u);

    auto pidFile = dir / "child.pid";
    // The shell starts a background sleep, records its process id and waits. The sleep inherits
    // the shell's output, so ending only the shell would leave both a live process and an open
    // output behind.
    auto hangs = fakeShell(dir, "sleep 600 & echo $! > " + pidFile.string() + "\nwait");
    auto started = std::chrono::steady_clock::now();
    auto result = AgentProbe::probeVersions({"claude"}, hangs.string(), std::chrono::milliseconds(400));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_TRUE(result.timedOut);
    EXPECT_TRUE(result.found.empty());
    int child = std::stoi(testing::readFile(pidFile));
    // Signal 0 sends nothing and only asks whether the process exists. An ended process still
    // counts until its parent collects it, so the check is repeated for up to three seconds.
    EXPECT_TRUE(testing::waitUntil([&] { return ::kill(child, 0) != 0; }, std::chrono::seconds(3)))
        << "the shell's child outlived the probe";
    // A timeout and a shell that does not exist both come back as empty results, not as
    // exceptions.
    EXPECT_EQ(AgentProbe::countInstalled({"claude"}, hangs.string(), std::chrono::milliseconds(300)), 0);
    EXPECT_EQ(AgentProbe::probeVersions({"claude"}, (dir / "missing-shell").string()).found.size(), 0u);
}

TEST(InstallCommand, OnlyHttpsPipedInstallersAreSavedFirst) {
    struct Case {
        std::string command;
        bool piped;
    };
    // A pipe into bash is not enough for the saved form: the http address and the one with a
    // single quote in it are both typed unchanged.
    for (const auto& c : std::vector<Case>{{"curl -fsSL https://example.com/install.sh | bash", true},
                                           {"npm install -g @openai/codex", false},
                                           {"claude auth login", false},
                                           {"curl -fsSL http://example.com/install.sh | bash", false},
                                           {"curl -fsSL https://example.com/x'; rm -rf ~; ' | bash", false}}) {
        auto form = InstallCommand::terminalForm(c.command, 3);
        if (c.piped) {
            EXPECT_EQ(form.find("| bash"), std::string::npos) << form;
            EXPECT_NE(form.find("sha256sum"), std::string::npos) << form;
        } else {
            EXPECT_EQ(form.rfind(c.command + "; ", 0), 0u) << form;  // typed as it is, then its mark
        }
    }
    using E = InstallCommand::Ended;
    // The result is optional; value_or turns a title that was not recognised into a failed
    // comparison instead of an exception.
    auto ended = [](const std::string& title) { return InstallCommand::endedLine(title); };
    EXPECT_EQ(ended("kestrune-install-ended:12:download").value_or(E{}).run, 12);
    EXPECT_EQ(ended("kestrune-install-ended:12:download").value_or(E{}).outcome, "download");
    // The run number and the outcome must both be present and the number must be digits. Ten
    // digits are refused even though 1234567890 would fit a 32-bit int.
    for (const char* other : {"", "vim", "kestrune-install-ended:", "kestrune-install-ended::0", "kestrune-install-ended:x:0",
                              "kestrune-install-ended:1:", "kestrune-install-ended:1234567890:0"})
        EXPECT_FALSE(ended(other)) << other;
}

// The saved-installer line run by the shells users have, with a stand-in curl: a download that
// fails, an answer of no and one of yes each end with their mark, and the saved file never stays.
TEST(InstallCommand, ASavedInstallerNeverStaysAndTheLineSaysHowItEnded) {
    struct Case {
        const char* curl;  // the stand-in's body
        const char* answer;
        const char* outcome;
        bool ran;
    };
    const std::vector<Case> cases = {
        {"exit 22", "y\n", "download", false},
        {"for a; do [ \"$prev\" = -o ] && printf 'touch \"$HOME/ran\"\\nexit 4\\n' > \"$a\"; prev=$a; done", "n\n", "declined", false},
        {"for a; do [ \"$prev\" = -o ] && printf 'touch \"$HOME/ran\"\\nexit 4\\n' > \"$a\"; prev=$a; done", "y\n", "4", true},
    };
    for (const char* shell : {"/usr/bin/bash", "/usr/bin/zsh"}) {
        if (!fs::exists(shell)) continue;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(shell) + " " + c.outcome);
            auto dir = testing::makeTempDir("installer");
            fs::create_directories(dir / "bin");
            fs::create_directories(dir / "tmp");
            testing::writeFile(dir / "bin" / "curl", std::string("#!/bin/sh\n") + c.curl + "\n", true);
            SubprocessOptions run;
            run.executable = shell;
            run.arguments = {"-c", InstallCommand::terminalForm("curl -fsSL https://example.com/install.sh | bash", 7)};
            run.environment = Environment{{"PATH", (dir / "bin").string() + ":/usr/bin:/bin"},
                                          {"HOME", dir.string()},
                                          {"TMPDIR", (dir / "tmp").string()}};
            run.standardInput = c.answer;
            run.timeout = std::chrono::seconds(30);
            auto done = runSubprocess(run);
            ASSERT_TRUE(done) << done.error().message;
            // The mark is the terminal escape that sets the window title, closed by a BEL. For an
            // installer that exits with 4 the title is kestrune-install-ended:7:4, where 7 is the
            // run number given to terminalForm.
            EXPECT_NE(done->standardOutput.find(std::string("\x1b]2;kestrune-install-ended:7:") + c.outcome + "\x07"),
                      std::string::npos)
                << done->standardOutput << done->standardError;
            EXPECT_EQ(fs::exists(dir / "ran"), c.ran);
            EXPECT_TRUE(fs::is_empty(dir / "tmp")) << "the saved installer stayed";
        }
    }
}

TEST(TourFrames, PaletteFirstStillAndLastFrames) {
    auto still = TourFrames::palette(0.84, 22, 28, 3);
    EXPECT_EQ(still.typedCount, 22);
    EXPECT_FALSE(still.caretOn);
    EXPECT_EQ(still.selectedRow, 1);
    // One full row step: 28 + 3, the last two arguments, with row 1 selected.
    EXPECT_DOUBLE_EQ(still.highlightOffset, 31);
    EXPECT_DOUBLE_EQ(still.paneOpacity, 1);
    EXPECT_DOUBLE_EQ(still.paneShift, 0);

    auto first = TourFrames::palette(0, 22, 28, 3);
    EXPECT_EQ(first.typedCount, 0);
    EXPECT_TRUE(first.caretOn);
    EXPECT_EQ(first.selectedRow, 0);
    EXPECT_DOUBLE_EQ(first.paneOpacity, 0);
    EXPECT_DOUBLE_EQ(first.paneShift, 40);

    // 10.912 is 0.352 of the 31 step: the highlight is already moving while row 0 is still the
    // selected one. By phase 0.48 the selection has changed.
    EXPECT_NEAR(TourFrames::palette(0.46, 22, 28, 3).highlightOffset, 10.912, 1e-9);
    EXPECT_EQ(TourFrames::palette(0.46, 22, 28, 3).selectedRow, 0);
    EXPECT_EQ(TourFrames::palette(0.48, 22, 28, 3).selectedRow, 1);
    // Near the end of the cycle the pane is fading back towards the zero opacity of phase 0.
    EXPECT_NEAR(TourFrames::palette(0.95, 22, 28, 3).paneOpacity, 0.684, 1e-3);
}

TEST(TourFrames, AmbientAndOrchestrationFrames) {
    EXPECT_DOUBLE_EQ(TourFrames::ambientFlip(0), 0);
    // The tolerance alone would accept a value just above 0.5, so the next check closes that side.
    EXPECT_NEAR(TourFrames::ambientFlip(0.47), 0.5, 1e-9);
    EXPECT_LE(TourFrames::ambientFlip(0.47), 0.5);  // not yet the attention state
    EXPECT_DOUBLE_EQ(TourFrames::ambientFlip(0.6), 1);
    // The flip is on its way back from 1 but has not reached 0 when the cycle ends.
    EXPECT_NEAR(TourFrames::ambientFlip(0.99999), 0.216, 1e-3);

    // The still frame: cycle 0.15, pulse 0.5.
    std::vector<int> words;
    for (int i = 0; i < 3; ++i) words.push_back(TourFrames::orchestrationStatus(i, TourFrames::stillCycle));
    EXPECT_EQ(words, (std::vector<int>{0, 1, 2}));
    auto dot = [](int i) { return TourFrames::orchestrationDot(i, TourFrames::stillPulse); };
    EXPECT_NEAR(dot(0).x(), 90, 1e-9);
    EXPECT_NEAR(dot(0).y(), 148, 1e-9);
    // The dots are evenly spaced in height: 160.32 is halfway between 148 and 172.64.
    EXPECT_NEAR(dot(1).y(), 160.32, 1e-9);
    EXPECT_NEAR(dot(2).x(), 291.6, 1e-9);
    EXPECT_NEAR(dot(2).y(), 172.64, 1e-9);
    EXPECT_NEAR(TourFrames::mergeGlowOpacity(0.5), 0.6, 1e-9);
    // The first row, at status 0 in the still frame, has moved on to 1 by a third of the cycle.
    EXPECT_EQ(TourFrames::orchestrationStatus(0, 1.0 / 3), 1);
}

}  // namespace
}  // namespace kestrune
