#include <gtest/gtest.h>

#include <QQuickView>
#include <QTimer>
#include <algorithm>
#include <map>

#include "../Shell/QuickTestItems.h"
#include "../Shell/ShellTestApp.h"
#include "DesignSystem/BounceClock.h"
#include "DesignSystem/FrameBeat.h"
#include "DesignSystem/ThemeModel.h"
#include "DesignSystem/ThemeSingleton.h"
#include "MainWindow/WindowModel.h"
#include "Panes/AgentStatusHandler.h"
#include "Panes/BlockedNotifier.h"
#include "ShowContent.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

using S = AgentPane::Status;

std::vector<QQuickItem*> headerBadges(QQuickItem* root) {
    std::vector<QQuickItem*> out;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        for (auto* child : item->childItems()) {
            if (!child->isVisible()) continue;
            if (child->objectName() == "StatusBadge" && child->property("size").toString() == "badge") out.push_back(child);
            else walk(child);
        }
    };
    walk(root);
    return out;
}

// Statuses streaming in while the shown badges bounce reach the views on the bounces' beat: the
// window renders at most one frame between two beats (a hand-over and a bounce step on timers of
// their own made two), and once the stream stops each badge shows its pane's last status, at rest.
TEST(StatusFrames, StreamingStatusesAndBouncesShareEachBeatsFrame) {
    testing::shellApp();
    auto savedHooks = BlockedNotifier::hooks();
    BlockedNotifier::hooks().isApplicationActive = [] { return true; };
    BlockedNotifier::hooks().speakAgentDone = [] { return false; };
    BlockedNotifier::hooks().post = [](const std::string&, const std::string&, const QVariantMap&,
                                       std::function<void(uint32_t)> shown) { shown(1); };
    WorkspaceState s;
    s.addWorkspace(testing::makeTempDir("frames").string());
    std::vector<std::string> panes;
    for (int i = 0; i < 3; ++i)
        panes.push_back(s.addAgentPane(AgentPane::Kind::terminal, false, std::nullopt, std::nullopt, std::nullopt));
    ThemeModel theme{ThemeModel::Values{}, false};
    WindowModel window(theme, s, false, false);
    auto& handler = window.statusHandler();
    handler.announcer = nullptr;
    handler.sessions = nullptr;
    handler.refreshProgress = handler.refreshDigest = [](const std::string&, AgentPane::Kind, const std::string&) {};
    handler.captureCheckpoint = [](const std::string&, const std::string&, const std::string&) {};
    auto view = testing::showContent(window);
    ThemeSingleton::of(*view->engine())->setReduceMotion(false);
    auto* clock = BounceClock::of(*view->engine());
    ASSERT_NE(clock, nullptr);
    ASSERT_EQ(headerBadges(view->rootObject()).size(), panes.size());

    int beat = 0, ticks = 0, quietGaps = 0;
    std::map<int, int> framesAfterBeat;
    QObject::connect(&FrameBeat::shared(), &FrameBeat::beat, view.get(), [&] {
        quietGaps = framesAfterBeat.count(beat) ? 0 : quietGaps + 1;
        ++beat;
    });
    QObject::connect(clock, &BounceClock::ticked, view.get(), [&] { ++ticks; });
    QObject::connect(view.get(), &QQuickWindow::afterRendering, view.get(), [&] { ++framesAfterBeat[beat]; },
                     Qt::DirectConnection);

    // The window's own first frames (layout, the terminals' first paint, what a pane's first
    // status makes) come first: the beat is held steady until two of its gaps pass without one.
    auto settle = [&] {
        FrameBeat::shared().hold();
        quietGaps = 0;
        bool settled = testing::pumpUntil([&] { return quietGaps >= 2 && !clock->running(); });
        FrameBeat::shared().release();
        return settled;
    };
    ASSERT_TRUE(settle());
    for (S status : {S::running, S::done}) {
        for (const auto& pane : panes) handler.handle(pane, status);
        ASSERT_TRUE(settle());
    }

    // Changes out of step with any beat, some after a quiet spell, each pane by turns.
    std::map<std::string, S> last;
    int flips = 0;
    QTimer stream;
    const int gaps[] = {70, 23, 90, 41, 57};
    stream.setSingleShot(true);
    stream.setInterval(gaps[0]);
    QObject::connect(&stream, &QTimer::timeout, [&] {
        const std::string& pane = panes[size_t(flips) % panes.size()];
        S to = (flips / int(panes.size())) % 2 ? S::done : S::running;
        handler.handle(pane, to);
        last[pane] = to;
        ++flips;
        stream.start(gaps[size_t(flips) % std::size(gaps)]);
    });
    stream.start();
    const int first = beat;
    ASSERT_TRUE(testing::pumpUntil([&] { return beat >= first + 20; }));
    stream.stop();
    const int lastCounted = beat;
    ASSERT_TRUE(testing::pumpUntil([&] { return !clock->running() && !FrameBeat::shared().held(); }));

    int frames = 0;
    for (auto [after, count] : framesAfterBeat)
        if (after >= first && after < lastCounted) {
            EXPECT_LE(count, 1) << "frames after beat " << after;
            frames += count;
        }
    EXPECT_GT(frames, 0);
    EXPECT_GT(ticks, 0);

    for (auto* badge : headerBadges(view->rootObject())) {
        EXPECT_FALSE(badge->property("bouncing").toBool());
        auto* glyph = testing::findVisibleItem(badge, "StatusBadgeGlyph");
        ASSERT_NE(glyph, nullptr);
        EXPECT_EQ(glyph->scale(), 1);
    }
    for (const auto& pane : panes) EXPECT_EQ(window.state().findPane(pane)->status, last[pane]) << pane;
    std::vector<QString> shown, expected;
    for (auto* badge : headerBadges(view->rootObject())) shown.push_back(badge->property("status").toString());
    for (const auto& pane : panes) expected.push_back(last[pane] == S::done ? "done" : "running");
    std::sort(shown.begin(), shown.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(shown, expected);
    // A running pane's header keeps its tint; the others show none.
    std::vector<QQuickItem*> tints;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        for (auto* child : item->childItems()) {
            if (child->objectName() == "PaneRunningTint" && child->isVisible()) tints.push_back(child);
            walk(child);
        }
    };
    walk(view->rootObject());
    EXPECT_EQ(tints.size(), size_t(std::count(expected.begin(), expected.end(), "running")));

    BlockedNotifier::hooks() = savedHooks;
}

}  // namespace
}  // namespace kestrune
