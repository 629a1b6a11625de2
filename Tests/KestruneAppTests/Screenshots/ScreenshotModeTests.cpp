#include <QImage>
#include <algorithm>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "Support/Subprocess.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

SubprocessResult runScreenshots(const std::vector<std::string>& args, const fs::path& home) {
    SubprocessOptions options;
    options.executable = (testing::binDir() / "Kestrune").string();
    options.arguments = args;
    auto env = subprocess::currentEnvironment();
    env["QT_QPA_PLATFORM"] = "offscreen";
    env["QT_QUICK_BACKEND"] = "software";
    // What the user stored lives here; the mode must neither show it nor change it.
    env["HOME"] = home.string();
    env["XDG_CONFIG_HOME"] = (home / ".config").string();
    env["XDG_DATA_HOME"] = (home / ".local/share").string();
    env["TMPDIR"] = (home / "tmp").string();
    env["XDG_RUNTIME_DIR"] = (home / "run").string();
    env["PATH"] = (home / "bin").string() + ":" + env["PATH"];
    // The user's own instance, not one with a root of its own (which keeps its settings there).
    env.erase("KESTRUNE_ROOT");
    options.environment = env;
    options.timeout = std::chrono::seconds(400);  // every scene, on a loaded machine
    auto result = runSubprocess(options);
    EXPECT_TRUE(result) << (result ? "" : result.error().message);
    return result ? *result : SubprocessResult{};
}

bool moreThanOneColour(const QImage& image) {
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != first) return true;
    return false;
}

// Pixels nearly white in every channel, as a share of the image.
double nearWhiteShare(const QImage& image) {
    int64_t light = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qRed(p) >= 238 && qGreen(p) >= 238 && qBlue(p) >= 238) ++light;
        }
    return double(light) / double(image.width() * image.height());
}

// A sheet drawn whole on the backdrop: what differs from the corner colour is inset from the
// image's edges, and the middle of each side of its bounds is the card's border, so nothing of
// the sheet spills past the card or the canvas.
void expectWholeSheet(const QImage& image) {
    const QRgb backdrop = image.pixel(0, 0);
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != backdrop) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    ASSERT_GE(right, 0);
    EXPECT_GT(left, 0);
    EXPECT_GT(top, 0);
    EXPECT_LT(right, image.width() - 1);
    EXPECT_LT(bottom, image.height() - 1);
    const int cx = (left + right) / 2, cy = (top + bottom) / 2;
    const QRgb border = image.pixel(cx, top);
    EXPECT_EQ(image.pixel(cx, bottom), border);
    EXPECT_EQ(image.pixel(left, cy), border);
    EXPECT_EQ(image.pixel(right, cy), border);
}

fs::path userHome() {
    auto home = testing::makeTempDir("shot-user");
    fs::create_directories(home / "tmp");
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);
    testing::writeFile(home / ".config/Kestrune/dev.tulvar.Kestrune.json", R"({"Kestrune.agentView":"chat"})");
    // Agent programs that leave a mark when anything runs them.
    for (const char* agent : {"claude", "codex", "kimi", "grok", "opencode", "hermes"})
        testing::writeFile(home / "bin" / agent, "#!/bin/sh\necho \"$0 $*\" >> " + (home / "ran.log").string() + "\n", true);
    return home;
}

// One run writes every image at its canvas size, each showing something, into a reused folder
// whose other files stay; the user's stored settings and temporary folder are left as they were.
TEST(ScreenshotMode, WritesEveryImageAtItsSize) {
    const fs::path home = userHome();
    const std::string settingsBefore = testing::readFile(home / ".config/Kestrune/dev.tulvar.Kestrune.json");
    const fs::path out = testing::makeTempDir("shots");
    testing::writeFile(out / "notes.txt", "mine");

    auto run = runScreenshots({"--screenshot-ui", out.string() + "/"}, home);
    EXPECT_EQ(run.exitStatus, 0) << run.standardError;
    // A scene whose bindings read a torn-down parent, or loop, still renders, so only the log tells.
    for (const char* fault : {"TypeError", "Binding loop"})
        EXPECT_EQ(run.standardError.find(fault), std::string::npos) << fault << " in\n" << run.standardError;

    const struct {
        const char* file;
        int width, height;
    } expected[] = {
        {"main.png", 1280, 820},          {"main-light.png", 1280, 820},
        {"orchestration-hero.png", 1900, 760},
        {"palette.png", 720, 560},         {"settings.png", 1080, 640},
        {"components.png", 640, 260},      {"orb-idle.png", 260, 260},
        {"orb-speaking.png", 260, 260},    {"orb-loud.png", 260, 260},
        {"orb-reduce.png", 260, 260},      {"orchestrate.png", 620, 1120},
        {"workflow-canvas.png", 900, 560}, {"workflow-paused.png", 900, 560},
        {"notch-agents.png", 480, 340},    {"notch-empty.png", 480, 340},
        {"onboarding-shell.png", 880, 620}, {"onboarding-welcome.png", 647, 575},
        {"onboarding-workspace.png", 647, 575}, {"onboarding-agents.png", 647, 575},
        {"onboarding-voice.png", 647, 575}, {"onboarding-voice-kokoro.png", 647, 575},
        {"onboarding-voice-cloudkey.png", 647, 575}, {"onboarding-voice-configured.png", 647, 575},
        {"onboarding-ready.png", 647, 575}, {"onboarding-tour-palette.png", 647, 575},
        {"onboarding-tour-orchestration.png", 647, 575}, {"onboarding-tour-ambient.png", 647, 575},
        {"whats-new.png", 460, 560},       {"skills.png", 320, 560},
        {"runs.png", 320, 720},            {"stage-board.png", 900, 560},
        {"edge-inspector.png", 900, 460},  {"loop-attempt.png", 900, 420},
        {"create-stage.png", 420, 480},    {"stage-convert.png", 460, 340},
        {"chat.png", 760, 940},            {"chat-approval.png", 760, 340},
        {"chat-automation-off.png", 760, 400}, {"chat-kimi.png", 760, 420},
        {"chat-terminal-running.png", 760, 300}, {"chat-permissions-auto.png", 760, 340},
        {"chat-composer.png", 760, 420},   {"chat-slash.png", 760, 650},
        {"chat-slash-kimi.png", 760, 420}, {"chat-queued.png", 760, 330},
        {"chat-real.png", 820, 830},       {"chat-full.png", 1280, 870},
        {"pane-terminal.png", 760, 300},   {"pane-chat.png", 760, 420},
        {"pane-flipped-back.png", 760, 420}, {"settings-agents.png", 1080, 640},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.file);
        const fs::path path = out / e.file;
        ASSERT_TRUE(fs::exists(path));
        EXPECT_NE(run.standardOutput.find("screenshot-ui: wrote " + path.string() + "\n"), std::string::npos);
        QImage image(QString::fromStdString(path.string()), "PNG");
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.width(), e.width);
        EXPECT_EQ(image.height(), e.height);
        EXPECT_TRUE(moreThanOneColour(image));
    }
    // The settings' buttons, boxes and switches take the dark theme's colours: white text alone
    // stays well under one pixel in a hundred, light controls (with dark labels) do not.
    for (const char* file : {"settings.png", "settings-agents.png"}) {
        QImage image(QString::fromStdString((out / file).string()), "PNG");
        EXPECT_LT(nearWhiteShare(image), 0.01) << file;
    }
    for (const char* file : {"create-stage.png", "stage-convert.png"}) {
        SCOPED_TRACE(file);
        expectWholeSheet(QImage(QString::fromStdString((out / file).string()), "PNG"));
    }
    EXPECT_FALSE(fs::exists(home / "ran.log")) << testing::readFile(home / "ran.log");
    EXPECT_EQ(testing::readFile(out / "notes.txt"), "mine");
    EXPECT_EQ(testing::readFile(home / ".config/Kestrune/dev.tulvar.Kestrune.json"), settingsBefore);
    // The mode's scratch folders go with the run.
    for (const auto& entry : fs::directory_iterator(home / "tmp"))
        EXPECT_NE(entry.path().filename().string().rfind("kestrune-", 0), 0u) << entry.path();
}

TEST(ScreenshotMode, AFolderThatCannotBeMadeWritesNothing) {
    const fs::path home = userHome();
    const fs::path base = testing::makeTempDir("shots-bad");
    testing::writeFile(base / "file", "x");
    auto run = runScreenshots({"--screenshot-ui", (base / "file" / "out").string()}, home);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.standardError.find("screenshot-ui: could not create " + (base / "file" / "out").string() + ": "),
              std::string::npos)
        << run.standardError;
    EXPECT_FALSE(fs::exists(base / "file" / "out"));
    EXPECT_EQ(run.standardOutput.find("wrote"), std::string::npos);
}

}  // namespace
}  // namespace kestrune
