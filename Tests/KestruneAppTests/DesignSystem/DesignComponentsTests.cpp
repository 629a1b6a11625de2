/*
 * Loads small QML snippets into a real Quick window and checks the design components from outside.
 * A Scene sets the theme, builds the snippet and shows it; the test then finds items by
 * objectName, reads their properties and geometry, sends mouse or key events, or compares pixels
 * of a grabbed frame. The theme singleton can be changed while the scene is live, which is how
 * reduced motion is switched. Whatever finishes later in the event loop is waited for with
 * qWaitFor or settle. Plain helpers for geometry, texts and bounce scale are called directly.
 */
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QElapsedTimer>
#include <QQuickView>
#include <QSGRendererInterface>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <set>

#include <gtest/gtest.h>

#include "AppFixture.h"
#include "DesignSystem/BounceClock.h"
#include "DesignSystem/DiscItem.h"
#include "DesignSystem/DesignComponents.h"
#include "DesignSystem/SymbolTable.h"
#include "DesignSystem/ThemeRendering.h"
#include "DesignSystem/ThemeSingleton.h"
#include "DesignSystem/WrapChips.h"
#include "Themes/ThemePair.h"

namespace kestrune {
namespace {

// A QML scene of design components in a window, drawn with a given theme.
class Scene {
public:
    // The theme is set before the component is created, so bindings see it from their first
    // evaluation. A constructor cannot use gtest's ASSERT macros, so a snippet that fails to load
    // is reported with EXPECT and leaves root_ null and the window unshown.
    Scene(const QString& body, const KestruneTheme& theme = ThemePair::controlRoom().dark, QSize size = {400, 200}) {
        ThemeSingleton::of(*view_.engine())->setTheme(theme);
        QQmlComponent component(view_.engine());
        // Four import lines go in front of the body, so line numbers in a QML error count from
        // those and not from the snippet's first line.
        component.setData(("import QtQuick\nimport QtQuick.Layouts\nimport QtQuick.Controls\nimport Kestrune\n" + body).toUtf8(),
                          QUrl());
        root_ = qobject_cast<QQuickItem*>(component.create());
        EXPECT_NE(root_, nullptr) << component.errorString().toStdString();
        if (!root_) return;
        view_.setContent(QUrl(), &component, root_);
        view_.resize(size);
        view_.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view_));
    }
    QQuickItem* root() const { return root_; }
    QQuickView& view() { return view_; }
    ThemeSingleton& theme() { return *ThemeSingleton::of(*view_.engine()); }
    // The first item of that name, delegates included.
    QQuickItem* find(const QString& name) const {
        // The walk goes depth first over visual children and starts with the root itself.
        // QObject::findChild follows object ownership instead, which a delegate need not share
        // with the item it is shown in. Popups and dialogs are not items, so tests that need one
        // use findChild on the root.
        std::function<QQuickItem*(QQuickItem*)> walk = [&](QQuickItem* item) -> QQuickItem* {
            if (item->objectName() == name) return item;
            for (auto* child : item->childItems())
                if (auto* found = walk(child)) return found;
            return nullptr;
        };
        return root_ ? walk(root_) : nullptr;
    }
    // Gives the item's own rectangle in window coordinates, ready for mouse events or for picking
    // pixels.
    QRectF sceneRect(QQuickItem* item) const { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }
    // The frame is written to disk only when KESTRUNE_SCREENSHOTS names a folder. That folder has
    // to exist, as save creates none, and a failed save does not fail the test.
    QImage grab(const char* file) {
        QImage image = view_.grabWindow();
        if (const char* dir = std::getenv("KESTRUNE_SCREENSHOTS")) image.save(QString(dir) + "/" + file);
        return image;
    }
    // Runs the event loop briefly so that pending layout, bindings and short changes can take
    // effect before they are read.
    void settle() { QTest::qWait(30); }

private:
    // Members are initialised in the order they are declared, so the comma expression creates the
    // application before view_ is built. Moved below view_, it would run too late for the window.
    bool app_ = (testing::app(), true);  // before the window
    QQuickView view_;
    QQuickItem* root_ = nullptr;
};

// Fonts are expected to follow uiScale while most fixed measures are not, so 1.25 tells the two
// apart: a 12-pixel font becomes 15, a 16-pixel badge stays 16.
KestruneTheme scaled(double scale) {
    KestruneTheme t = ThemePair::controlRoom().dark;
    t.typography.uiScale = scale;
    return t;
}

// A font sized in points reports -1 here, so the checks also require that the component sets a
// pixel size.
int pixelSize(QQuickItem* item) { return item->property("font").value<QFont>().pixelSize(); }

TEST(WrapChips, MeasuringAndPlacing) {
    using S = std::vector<QSizeF>;
    // A chip stays in the row while the sum does not exceed the width: 46 + 8 + 46 = 100 still
    // fits. With no limit the whole row is 3 × 40 + 2 × 8 = 136 wide, and an empty list takes no
    // space, not even spacing.
    struct Case {
        double width;
        S sizes;
        QSizeF fits;
    } cases[] = {
        {100, {{40, 20}, {40, 20}, {40, 20}}, {88, 48}},
        {100, {{46, 20}, {46, 20}}, {100, 20}},                     // exactly fitting stays in one row
        {100, {{140, 20}, {10, 20}}, {140, 48}},                    // too wide: alone in its row
        {100, {{40, 10}, {40, 30}, {40, 20}}, {88, 58}},            // a row is as high as its tallest
        {std::numeric_limits<double>::infinity(), {{40, 20}, {40, 20}, {40, 20}}, {136, 20}},
        {100, {}, {0, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(WrapChips::sizeThatFits(c.width, c.sizes, 8, 8), c.fits) << c.width;

    // The third chip would end at 136 within a width of 100, so it returns to the left edge, one
    // row height and one line gap lower: 5 + 20 + 8 = 33.
    auto points = WrapChips::place(QRectF(10, 5, 100, 200), {{40, 20}, {40, 20}, {40, 20}}, 8, 8);
    EXPECT_EQ(points, (std::vector<QPointF>{{10, 5}, {58, 5}, {10, 33}}));
    // A zero-width item adds no spacing when measured, but placing still advances by it.
    EXPECT_EQ(WrapChips::sizeThatFits(100, {{0, 10}, {40, 10}}, 8, 8), QSizeF(40, 10));
    // The second item starts at 0 + 8, although the measured width of 40 has no room for that gap.
    EXPECT_EQ(WrapChips::place(QRectF(0, 0, 100, 100), {{0, 10}, {40, 10}}, 8, 8)[1], QPointF(8, 0));
}

TEST(WrapChips, TheItemPlacesItsChildrenInRows) {
    // Same numbers as the first table case, so the item has to agree with the plain functions: an
    // implicit size of 88 by 48 and the third child at 20 + 8 = 28 down.
    Scene scene(R"(Item {
        WrapChips { objectName: "chips"; availableWidth: 100; spacing: 8; lineSpacing: 8
            Rectangle { implicitWidth: 40; implicitHeight: 20 }
            Rectangle { implicitWidth: 40; implicitHeight: 20 }
            Rectangle { objectName: "third"; implicitWidth: 40; implicitHeight: 20 } } })");
    auto* chips = scene.find("chips");
    ASSERT_NE(chips, nullptr);
    // The children are positioned later than they are created, so their places are read only after
    // the event loop has run.
    scene.settle();
    EXPECT_EQ(QSizeF(chips->implicitWidth(), chips->implicitHeight()), QSizeF(88, 48));
    EXPECT_EQ(scene.find("third")->position(), QPointF(0, 28));
}

TEST(DesignComponents, StatusTextsGlyphsAndSummaries) {
    using State = StatusBadgeState::State;
    EXPECT_EQ(StatusBadgeState::helpText(State::done, std::nullopt), "Done — not reviewed yet");
    EXPECT_EQ(StatusBadgeState::helpText(State::done, QString("3 files")), "Done — not reviewed yet — 3 files");
    // Each listed state needs a glyph name that SymbolTable can resolve. The list is written by
    // hand, so a new state is checked only once it is added here.
    for (State s : {State::blocked, State::running, State::done, State::idle, State::error, State::unknown, State::stopped})
        EXPECT_TRUE(SymbolTable::codePoint(StatusBadgeState::glyph(s).toStdString())) << StatusBadgeState::glyph(s).toStdString();
    // Empty parts are left out together with their separator, so one part alone carries no comma.
    DesignComponents d;
    EXPECT_EQ(d.paneHeaderSummary("", ""), "");
    EXPECT_EQ(d.paneHeaderSummary("running", ""), "running");
    EXPECT_EQ(d.paneHeaderSummary("blocked", "claude"), "blocked, claude");
}

// A disc draws what a fully rounded rectangle of its colour draws, and discs of one colour and
// size share one image.
TEST(DesignComponents, ADiscDrawsARoundedRectanglesCircleFromOneSharedImage) {
    Scene scene(R"(Item { width: 400; height: 200
        Rectangle { color: "white"; anchors.fill: parent }
        Rectangle { objectName: "rounded"; x: 10; y: 10; width: 16; height: 16; radius: 8; color: "#803050c0" }
        Disc { objectName: "disc"; x: 40; y: 10; width: 16; height: 16; color: "#803050c0" }
        Disc { objectName: "wide"; x: 70; y: 10; width: 40; height: 16; color: "#803050c0" } })");
    QImage shot = scene.grab("disc.png");
    // The grabbed image is in device pixels while the QML positions are logical, so each point is
    // multiplied by the ratio before it is looked up.
    const qreal ratio = shot.devicePixelRatio();
    auto at = [&](int x, int y) { return QColor(shot.pixel(QPoint(x, y) * ratio)); };
    int differing = 0;
    for (int y = 10; y < 26; ++y)
        for (int x = 0; x < 16; ++x) {
            QColor a = at(10 + x, y), b = at(40 + x, y);
            // The two shapes may smooth their edges differently, so a pixel counts only when its
            // three channel differences add up to more than 60. Of the 16 × 16 = 256 pixels, 4 may
            // do so.
            if (std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) > 60) ++differing;
        }
    EXPECT_LE(differing, 4);
    EXPECT_NE(at(48, 18), QColor(Qt::white));  // the centre is filled
    EXPECT_EQ(at(40, 10), QColor(Qt::white));  // the corner is not
    // A wide item holds its circle in the middle: the ends stay clear.
    EXPECT_EQ(at(72, 18), QColor(Qt::white));
    // The wide item spans 70 to 110, so its 16-wide circle is centred on 90 and covers 82 to 98.
    // That leaves 72 white.
    EXPECT_NE(at(90, 18), QColor(Qt::white));
    // Equal cache keys mean that both calls returned the same image data; an equal picture drawn
    // twice would have two keys. One step in the blue channel is enough to need an image of its
    // own.
    EXPECT_EQ(DiscItem::image(QColor("#803050c0"), 16).cacheKey(), DiscItem::image(QColor("#803050c0"), 16).cacheKey());
    EXPECT_NE(DiscItem::image(QColor("#803050c0"), 16).cacheKey(), DiscItem::image(QColor("#803050c1"), 16).cacheKey());
}

TEST(DesignComponents, StatusBadgeSizesColoursAndPulse) {
    KestruneTheme theme = scaled(1.25);
    Scene scene(R"(Row { spacing: 10
        StatusBadge { objectName: "dot"; status: "idle"; size: "dot" }
        StatusBadge { objectName: "row"; status: "blocked"; size: "row" }
        StatusBadge { objectName: "badge"; status: "running"; size: "badge"; helpSuffix: "3 files" } })",
                theme);
    auto* dot = scene.find("dot");
    auto* row = scene.find("row");
    auto* badge = scene.find("badge");
    ASSERT_TRUE(dot && row && badge);
    // The three sizes are fixed in pixels, so the theme's scale of 1.25 must not show in them.
    EXPECT_EQ(QSizeF(dot->width(), dot->height()), QSizeF(6, 6));
    EXPECT_EQ(QSizeF(badge->width(), badge->height()), QSizeF(16, 16));
    EXPECT_EQ(badge->property("help").toString(), "Running — 3 files");

    // Every badge uses the same inner names, so the search starts below one badge and not at the
    // scene's root. It skips hidden matches, which makes a found item proof that this part is
    // really shown.
    std::function<QQuickItem*(QQuickItem*, const char*)> within = [&](QQuickItem* item, const char* name) -> QQuickItem* {
        for (auto* child : item->childItems()) {
            if (child->objectName() == name && child->isVisible()) return child;
            if (auto* found = within(child, name)) return found;
        }
        return nullptr;
    };
    auto* rowDot = within(row, "StatusBadgeDot");
    ASSERT_NE(rowDot, nullptr);
    EXPECT_EQ(rowDot->width(), 8);  // whatever uiScale is
    // Blocked pulses and idle does not; further down, done does not pulse either, even with motion
    // allowed.
    EXPECT_TRUE(rowDot->property("pulseOn").toBool());
    EXPECT_FALSE(within(dot, "StatusBadgeDot")->property("pulseOn").toBool());
    auto* glyph = within(badge, "StatusBadgeGlyph");
    ASSERT_NE(glyph, nullptr);
    EXPECT_EQ(pixelSize(glyph), 10);  // 8 × 1.25; the circle stays 16
    EXPECT_EQ(glyph->property("color").value<QColor>(), themeColor(theme.status.running));
    // The circle is the status colour at 0.16 of its own opacity, so a translucent theme colour
    // gets fainter still.
    EXPECT_NEAR(within(badge, "StatusBadgeCircle")->property("color").value<QColor>().alphaF(),
                theme.status.running.opacity * 0.16, 0.01);

    // The glyph pointer found earlier is used again after the change, so the badge has to update
    // that item and not replace it.
    badge->setProperty("status", "done");
    EXPECT_EQ(glyph->property("text").toString(), SymbolTable::glyph("checkmark"));
    EXPECT_EQ(glyph->property("color").value<QColor>(), themeColor(theme.status.done));

    // Reduced motion stops the pulse and leaves the dot at its size; turning it off starts it.
    scene.theme().setReduceMotion(true);
    EXPECT_FALSE(rowDot->property("pulseOn").toBool());
    // pulseOn drops at once, but the scale may still have to come back to 1, so it is read after a
    // pause.
    scene.settle();
    EXPECT_EQ(rowDot->property("pulseScale").toDouble(), 1.0);
    scene.theme().setReduceMotion(false);
    EXPECT_TRUE(rowDot->property("pulseOn").toBool());
    row->setProperty("status", "done");
    EXPECT_FALSE(rowDot->property("pulseOn").toBool());
    scene.grab("status-badges.png");
}

// Badges that change together bounce on one clock (the same scale at each tick), each once,
// and end at their size with the clock stopped; a badge made with its status, an unchanged
// status and reduced motion make no bounce.
TEST(DesignComponents, GlyphBadgesBounceOnceOnOneClock) {
    // The curve rests at 1 before its start, peaks at 1.3 when 120 has passed, and is back at 1
    // from 300 on. Times outside that range must not extrapolate.
    for (auto [elapsed, scale] : std::vector<std::pair<double, double>>{{-5, 1}, {0, 1}, {120, 1.3}, {300, 1}, {1000, 1}})
        EXPECT_NEAR(BounceClock::scaleAt(elapsed), scale, 1e-9) << elapsed;
    Scene scene(R"(Row { spacing: 10
        StatusBadge { objectName: "a"; status: "running" }
        StatusBadge { objectName: "b"; status: "running" } })");
    auto* a = scene.find("a");
    auto* b = scene.find("b");
    ASSERT_TRUE(a && b);
    // Finds the glyph below one badge, whether it is visible or not.
    auto glyphOf = [](QQuickItem* badge) {
        std::function<QQuickItem*(QQuickItem*)> walk = [&](QQuickItem* item) -> QQuickItem* {
            for (auto* child : item->childItems()) {
                if (child->objectName() == "StatusBadgeGlyph") return child;
                if (auto* found = walk(child)) return found;
            }
            return nullptr;
        };
        return walk(badge);
    };
    QQuickItem* glyphA = glyphOf(a);
    QQuickItem* glyphB = glyphOf(b);
    ASSERT_TRUE(glyphA && glyphB);
    // The clock is looked up through the engine, so both badges and the test reach the same
    // object. The pointer is checked before it is dereferenced below.
    ASSERT_NE(BounceClock::of(*scene.view().engine()), nullptr);
    auto& clock = *BounceClock::of(*scene.view().engine());
    EXPECT_FALSE(a->property("bouncing").toBool());
    EXPECT_FALSE(clock.running());

    a->setProperty("status", "done");
    // The thread held between two changes of one hand-over (a busy machine): they bounce as one.
    QElapsedTimer held;
    held.start();
    // A busy loop rather than qWait: the event loop does not run, so no tick can fall between the
    // two status changes.
    while (held.elapsed() < 20) {}
    b->setProperty("status", "blocked");
    // Still no event has been processed here, so the bounce has to begin inside the property
    // change itself.
    EXPECT_TRUE(a->property("bouncing").toBool());
    EXPECT_TRUE(clock.running());
    double highest = 1;
    bool together = true;
    // Runs on each tick while the wait below turns the event loop. Passing glyphA as context ends
    // the connection if the glyph goes away.
    QObject::connect(&clock, &BounceClock::ticked, glyphA, [&] {
        highest = std::max(highest, glyphA->scale());
        together = together && std::abs(glyphA->scale() - glyphB->scale()) < 0.02;
    });
    // The 5000 is only an upper limit; the wait ends as soon as the clock stops.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !clock.running(); }, 5000));
    // Ticks sample the curve at whatever moments they arrive and may miss the peak of 1.3, so a
    // lower mark is asked for.
    EXPECT_GT(highest, 1.15);
    EXPECT_TRUE(together);
    EXPECT_EQ(glyphA->scale(), 1);
    EXPECT_EQ(glyphB->scale(), 1);
    EXPECT_FALSE(a->property("bouncing").toBool() || b->property("bouncing").toBool());

    // The badge is done already, so this sets an equal value and must not start anything. The
    // change to running below is a real one and is held back by reduced motion alone.
    a->setProperty("status", "done");
    EXPECT_FALSE(a->property("bouncing").toBool());
    scene.theme().setReduceMotion(true);
    a->setProperty("status", "running");
    EXPECT_FALSE(a->property("bouncing").toBool());
    EXPECT_EQ(glyphA->scale(), 1);
    scene.theme().setReduceMotion(false);
}

TEST(DesignComponents, PaneHeaderControlsLayoutAndFonts) {
    Scene scene(R"(Column { width: 400; spacing: 4
        PaneHeader { objectName: "withBadge"; width: 400; badge: "blocked"; mark: "claude"; symbol: "terminal"
            statusColor: "red"; title: "Agent"; subtitle: "main"
            badges: [{ text: "worktree", color: "orange" }]
            Rectangle { objectName: "control"; implicitWidth: 30; implicitHeight: 20 } }
        PaneHeader { objectName: "withSymbol"; width: 400; symbol: "terminal"; mark: "terminal"; statusColor: "red"
            title: "Shell" } })",
                scaled(1.25), {400, 120});
    auto* badged = scene.find("withBadge");
    auto* plain = scene.find("withSymbol");
    ASSERT_TRUE(badged && plain);
    // The summary joins badge and mark; the symbol and the title are not part of it.
    EXPECT_EQ(badged->property("accessibilitySummary").toString(), "blocked, claude");
    EXPECT_EQ(plain->property("accessibilitySummary").toString(), "terminal");  // a mark without a logo still counts

    // The lambda is called on the spot with plain, so titleOf holds the title item and not a
    // function.
    auto* titleOf = [](QQuickItem* header) { return header->property("titleItem").value<QQuickItem*>(); }(plain);
    ASSERT_NE(titleOf, nullptr);
    // A kind without a logo leaves no gap: the title follows the 16-point indicator at 8.
    EXPECT_EQ(titleOf->x(), 24);
    EXPECT_EQ(pixelSize(titleOf), 16);  // 13 × 1.25
    EXPECT_EQ(pixelSize(badged->property("subtitleItem").value<QQuickItem*>()), 14);  // 11 × 1.25
    auto* indicator = badged->property("indicator").value<QQuickItem*>();
    EXPECT_EQ(QSizeF(indicator->width(), indicator->height()), QSizeF(16, 16));

    // The controls keep their place but are invisible and take no clicks until hovered or focused.
    scene.theme().setReduceMotion(true);
    // Moves the pointer off the first header, so that the hidden state is really tested. Hover is
    // updated through events, hence the wait.
    QTest::mouseMove(&scene.view(), {200, 110});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !badged->property("hovering").toBool(); }, 1000));
    auto* controls = badged->property("controls").value<QQuickItem*>();
    auto* control = scene.find("control");
    ASSERT_TRUE(controls && control);
    EXPECT_EQ(controls->opacity(), 0);
    EXPECT_FALSE(controls->isEnabled());
    // A width above zero while hidden shows that the controls keep their space, so the title does
    // not shift when they appear.
    EXPECT_GT(controls->width(), 0);
    EXPECT_LE(scene.sceneRect(control).right(), 400);
    badged->setProperty("isFocused", true);
    EXPECT_EQ(controls->opacity(), 1);
    EXPECT_TRUE(controls->isEnabled());
    // Focus is taken away before the pointer returns, so that the hover alone has to show the
    // controls.
    badged->setProperty("isFocused", false);
    QTest::mouseMove(&scene.view(), scene.sceneRect(badged).center().toPoint());
    ASSERT_TRUE(QTest::qWaitFor([&] { return badged->property("hovering").toBool(); }, 1000));
    EXPECT_EQ(controls->opacity(), 1);
    scene.grab("pane-headers.png");
}

TEST(DesignComponents, CloseButtonAndCapsule) {
    Scene scene(R"(HeaderControlCapsule { objectName: "capsule"
        TabCloseButton { objectName: "close"; color: "white"; help: "Close pane" } })");
    auto* capsule = scene.find("capsule");
    auto* close = scene.find("close");
    ASSERT_TRUE(capsule && close);
    EXPECT_EQ(capsule->height(), 32);
    // The 20 of the close button plus 13 that the capsule adds around it.
    EXPECT_EQ(capsule->width(), 20 + 13);
    EXPECT_EQ(QSizeF(close->width(), close->height()), QSizeF(20, 20));
    // The item is known here only as a QQuickItem, so its QML signal has to be named as text.
    QSignalSpy clicked(close, SIGNAL(clicked()));
    QTest::mouseClick(&scene.view(), Qt::LeftButton, {}, scene.sceneRect(close).topLeft().toPoint() + QPoint(1, 1));
    EXPECT_EQ(clicked.count(), 1);  // the whole square answers, not only the glyph
}

TEST(DesignComponents, HairlinesAndRowPills) {
    KestruneTheme theme = ThemePair::controlRoom().dark;
    theme.surfaces.dividerOpacity = 0.5;
    theme.palette.border.opacity = 0.8;
    Scene scene(R"(Column {
        ColumnLayout { width: 300; Hairline { objectName: "h" } }
        RowLayout { height: 40; Hairline { objectName: "v"; axis: Qt.Vertical; strong: true } }
        Item { width: 120; height: 28; RowPill { objectName: "on"; anchors.fill: parent; selected: true } }
        Item { width: 120; height: 28; RowPill { objectName: "off"; anchors.fill: parent; selected: false; stroke: true } } })",
                theme);
    auto* h = scene.find("h");
    auto* v = scene.find("v");
    ASSERT_TRUE(h && v);
    EXPECT_EQ(QSizeF(h->width(), h->height()), QSizeF(300, 1));
    EXPECT_EQ(QSizeF(v->width(), v->height()), QSizeF(1, 40));
    // Border and divider opacity multiply, 0.8 × 0.5 = 0.4; the strong line skips this and uses
    // borderStrong as it is.
    EXPECT_NEAR(h->property("color").value<QColor>().alphaF(), 0.4, 0.01);
    EXPECT_EQ(v->property("color").value<QColor>(), themeColor(theme.palette.borderStrong));

    QImage image = scene.grab("row-pills.png");
    QRectF on = scene.sceneRect(scene.find("on")), off = scene.sceneRect(scene.find("off"));
    QColor accent = themeColor(theme.palette.accent);
    EXPECT_EQ(image.pixelColor(on.topLeft().toPoint() + QPoint(2, 14)).rgb(), accent.rgb());  // bar 1 to 4 across
    EXPECT_NE(image.pixelColor(on.topLeft().toPoint() + QPoint(2, 3)).rgb(), accent.rgb());   // it starts 5 down
    // The pill is 28 high, so the bar ends at 28 − 5 = 23 and row 24 is already below it.
    EXPECT_NE(image.pixelColor(on.topLeft().toPoint() + QPoint(2, 24)).rgb(), accent.rgb());  // and ends 5 up
    // The rows take 1 + 40 + 28 + 28 = 97 of the height, so a point 190 down shows the bare window
    // to compare with.
    QColor background = image.pixelColor(300, 190);
    EXPECT_EQ(image.pixelColor(off.topLeft().toPoint() + QPoint(60, 14)), background);  // unselected: invisible
    EXPECT_EQ(image.pixelColor(off.topLeft().toPoint() + QPoint(2, 14)), background);
}

TEST(DesignComponents, QuietButtonLooks) {
    Scene scene(R"(Item { ChromeQuietButton { objectName: "button"; x: 20; y: 20; text: "Queue" } })");
    auto* button = scene.find("button");
    ASSERT_NE(button, nullptr);
    scene.theme().setReduceMotion(true);
    EXPECT_EQ(button->height(), 24);
    auto* label = button->property("contentItem").value<QQuickItem*>();
    // The width follows the label's own measured width, so the check holds for whatever font is in
    // use.
    EXPECT_EQ(button->width(), label->implicitWidth() + 12);
    // The background item carries activeness, so the look can be read as a number instead of from
    // pixels.
    auto* quiet = button->property("background").value<QQuickItem*>();
    EXPECT_EQ(quiet->property("activeness").toDouble(), 0);
    QPoint at = scene.sceneRect(button).center().toPoint();
    QTest::mousePress(&scene.view(), Qt::LeftButton, {}, at);
    EXPECT_EQ(quiet->property("activeness").toDouble(), 1);  // pressed shows it without hover
    QTest::mouseRelease(&scene.view(), Qt::LeftButton, {}, at);
    QTest::mouseMove(&scene.view(), at);
    // Hover reaches the item through the event loop; once it is reported, activeness must already
    // be 1.
    ASSERT_TRUE(QTest::qWaitFor([&] { return quiet->property("hovering").toBool(); }, 1000));
    EXPECT_EQ(quiet->property("activeness").toDouble(), 1);  // reduced motion: at once
}

TEST(DesignComponents, BannerStyles) {
    KestruneTheme theme = scaled(1.25);
    Scene scene(R"(Column { width: 300
        BannerView { objectName: "error"; width: 300; text: "Agents of an older version are still running"; icon: "exclamationmark.triangle.fill" }
        BannerView { objectName: "neutral"; width: 300; style: "neutral"; text: "Resume?"; icon: "clock.arrow.circlepath"
            Button { text: "Resume" } }
        BannerView { objectName: "tinted"; width: 300; style: "neutral"; text: "x"; icon: "bolt.slash.fill"; iconColor: KestruneTheme.status.error } })",
                theme, {300, 300});
    auto* error = scene.find("error");
    auto* neutral = scene.find("neutral");
    auto* tinted = scene.find("tinted");
    ASSERT_TRUE(error && neutral && tinted);
    EXPECT_EQ(error->property("horizontalPadding").toDouble(), 12);
    EXPECT_EQ(error->property("verticalPadding").toDouble(), 6);
    EXPECT_EQ(neutral->property("horizontalPadding").toDouble(), 10);
    EXPECT_EQ(neutral->property("verticalPadding").toDouble(), 7);
    EXPECT_EQ(pixelSize(error->property("messageItem").value<QQuickItem*>()), 15);
    EXPECT_EQ(pixelSize(neutral->property("messageItem").value<QQuickItem*>()), 14);  // 11 × 1.25, rounded
    EXPECT_EQ(error->property("resolvedIconColor").value<QColor>(), themeColor(theme.status.error));
    EXPECT_EQ(neutral->property("resolvedIconColor").value<QColor>(), themeColor(theme.palette.muted));
    EXPECT_EQ(tinted->property("resolvedIconColor").value<QColor>(), themeColor(theme.status.error));
    EXPECT_EQ(tinted->property("color").value<QColor>(), themeColor(theme.palette.elevated));
    // The strip is the error colour at 0.12 of its opacity, so both factors enter the expected
    // alpha.
    EXPECT_NEAR(error->property("color").value<QColor>().alphaF(), theme.status.error.opacity * 0.12, 0.01);
    // A long message wraps: the strip grows to hold its lines.
    auto* message = error->property("messageItem").value<QQuickItem*>();
    EXPECT_GT(message->property("lineCount").toInt(), 1);
    // The 12 is the error style's vertical padding of 6, once above and once below the text.
    EXPECT_GE(error->height(), message->height() + 12);
    scene.grab("banners.png");
}

TEST(DesignComponents, SettingsLayoutAndAlert) {
    Scene scene(R"(Column { width: 500; spacing: 10
        SectionLabel { objectName: "caption"; title: "Recent agents" }
        SettingsSection { objectName: "section"; width: 500; title: "Appearance"; subtitle: "How the window looks"
            SettingsRow { label: "Theme"; Rectangle { objectName: "control"; implicitWidth: 80; implicitHeight: 20 } } }
        SettingsSection { objectName: "bare"; width: 500; title: "Bare" }
        OneButtonAlert { objectName: "alert"; item: null; onCleared: item = null } })",
                scaled(1.25), {500, 400});
    auto* caption = scene.find("caption");
    auto* section = scene.find("section");
    auto* control = scene.find("control");
    ASSERT_TRUE(caption && section && control);
    EXPECT_EQ(caption->property("font").value<QFont>().capitalization(), QFont::AllUppercase);
    // Capitals come from the font here, so whoever reads the text property gets the original
    // spelling.
    EXPECT_EQ(caption->property("text").toString(), "Recent agents");  // shown in capitals, kept as given
    EXPECT_EQ(pixelSize(section->property("titleItem").value<QQuickItem*>()), 15);
    EXPECT_EQ(pixelSize(section->property("subtitleItem").value<QQuickItem*>()), 14);
    // Every control starts 162 in from its row, the row 16 in from the card.
    EXPECT_EQ(scene.sceneRect(control).left() - scene.sceneRect(section).left(), 16 + 162);
    EXPECT_EQ(section->width(), 500);
    auto* title = section->property("titleItem").value<QQuickItem*>();
    auto* subtitle = section->property("subtitleItem").value<QQuickItem*>();
    auto* body = section->property("bodyItem").value<QQuickItem*>();
    // These gaps, 3 below the title and 12 above the body, stay the same at a scale of 1.25.
    EXPECT_EQ(scene.sceneRect(subtitle).top(), scene.sceneRect(title).bottom() + 3);
    EXPECT_EQ(scene.sceneRect(body).top(), scene.sceneRect(subtitle).bottom() + 12);
    auto* bare = scene.find("bare");
    // A section without a subtitle keeps the item but hides it.
    EXPECT_FALSE(bare->property("subtitleItem").value<QQuickItem*>()->isVisible());
    scene.grab("settings-layout.png");

    // The alert is not an item in the visual tree, so scene.find would miss it.
    QObject* alert = scene.root()->findChild<QObject*>("alert");
    ASSERT_NE(alert, nullptr);
    // Giving the alert an item is what opens it; the title is read from the map's entry.
    alert->setProperty("item", QVariantMap{{"title", "Import failed"}, {"message", "The file could not be read."}});
    EXPECT_TRUE(alert->property("visible").toBool());
    EXPECT_EQ(alert->property("title").toString(), "Import failed");
    QMetaObject::invokeMethod(alert, "accept");
    // Accepting lets onCleared set item back to null. Only then is the next item a fresh change
    // that can open the alert a second time.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alert->property("presented").toBool(); }, 1000));
    alert->setProperty("item", QVariantMap{{"title", "Again"}, {"message", "m"}});
    EXPECT_TRUE(alert->property("visible").toBool());
    // An empty QVariant stands for no item, so the alert has to close without its button being
    // used.
    alert->setProperty("item", QVariant());  // cleared elsewhere: it closes
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alert->property("visible").toBool(); }, 1000));
}

TEST(DesignComponents, HitTargetButtonReportsInOrder) {
    // Each handler appends a word to one list on the root, so the order across the three signals
    // can be compared as a whole.
    Scene scene(R"(Item {
        property var events: []
        HitTargetButton { width: 120; height: 30; accessibilityLabel: "Review changes"
            accessibilityIdentifier: "ReviewChangesButton"
            onPressedChange: (on) => parent.events.push(on ? "pressed" : "released")
            onActivated: parent.events.push("action")
            onHoverChange: (on) => parent.events.push(on ? "enter" : "leave") } })");
    // find looks for an objectName, so the button has to expose its accessibilityIdentifier under
    // that name too.
    auto* target = scene.find("ReviewChangesButton");
    ASSERT_NE(target, nullptr);
    auto events = [&] { return scene.root()->property("events").toStringList(); };
    auto clear = [&] { scene.root()->setProperty("events", QVariantList{}); };
    // The point is 2 inside the far corner of the 120 by 30 button, so the whole area has to
    // react. The action comes before the release is reported.
    QTest::mousePress(&scene.view(), Qt::LeftButton, {}, {118, 28});
    QTest::mouseRelease(&scene.view(), Qt::LeftButton, {}, {118, 28});
    EXPECT_EQ(events(), (QStringList{"enter", "pressed", "action", "released"}));
    clear();
    // There is no second enter, as the pointer never left after the first click. Releasing at 300,
    // outside the button, must report no action.
    QTest::mousePress(&scene.view(), Qt::LeftButton, {}, {5, 5});
    QTest::mouseMove(&scene.view(), {300, 5});
    QTest::mouseRelease(&scene.view(), Qt::LeftButton, {}, {300, 5});
    // Left while pressed: the hover ends when the press does, so no look stays lit.
    EXPECT_EQ(events(), (QStringList{"pressed", "released", "leave"}));
    EXPECT_EQ(target->property("accessibilityLabel").toString(), "Review changes");
}

// On the software renderer the glass is the translucent frost over a sharp edge; where Qt Quick
// runs on OpenGL the edge behind it is blurred.
TEST(DesignComponents, GlassBlursOnOpenGLAndFrostsOnTheSoftwareRenderer) {
    // The edge between white and black is at 200, in the middle of the glass, which spans 100 to
    // 300. A tintOpacity of 0 keeps the tint out of the measured shades.
    Scene scene(R"(Item { width: 400; height: 200
        Row { id: behind; anchors.fill: parent
            Rectangle { width: 200; height: 200; color: "white" }
            Rectangle { width: 200; height: 200; color: "black" } }
        LightGlass { objectName: "glass"; x: 100; width: 200; height: 200; tint: "white"; tintOpacity: 0; source: behind } })");
    auto* glass = scene.find("glass");
    ASSERT_NE(glass, nullptr);
    const bool blurs = glass->property("blurs").toBool();
    // The component's own decision must match the renderer that the window really uses, and the
    // frost is shown exactly when there is no blur.
    EXPECT_EQ(blurs, scene.view().rendererInterface()->graphicsApi() == QSGRendererInterface::OpenGL);
    EXPECT_EQ(scene.find("LightGlassFrost")->isVisible(), !blurs);
    QImage image = scene.grab(blurs ? "glass-opengl.png" : "glass-software.png");
    // The shades across the edge: a blurred edge passes through many, a sharp one through two.
    std::set<int> shades;
    // Samples 50 pixels on each side of the edge. The set keeps each red value once, so its size
    // is the number of distinct shades.
    for (int x = 150; x < 250; ++x) shades.insert(image.pixelColor(x, 100).red());
    if (blurs) {
        EXPECT_GT(shades.size(), 10u);
    } else {
        // One shade more than the two sides is allowed for a mixed pixel at the edge.
        EXPECT_LE(shades.size(), 3u);
        // At 220 the glass lies over black only, so what is seen there beyond 0 comes from the
        // frost. It should lighten the black without covering it.
        const int right = image.pixelColor(220, 100).red();
        EXPECT_GT(right, 10);  // the frost lightens the black
        EXPECT_LT(right, 40);
    }
}

// What floats over other content (a menu, a tooltip, a popup's ground) hides it, in a glass theme
// whose colours are translucent too: its pixels stay the same whatever lies behind.
// Tab scrolls the page to what it reaches below the fold: a control, and an item that is no
// control and shows its own ring.
TEST(DesignComponents, TabBringsControlsAndOwnRingItemsIntoView) {
    // The page shows 200 of its height and each spacer is 600, so both targets start out of view,
    // and scrolling to the first does not reveal the second.
    Scene scene(R"(
        Item {
            width: 300; height: 200
            Flickable {
                objectName: "Page"
                anchors.fill: parent
                contentHeight: column.height
                Column {
                    id: column
                    width: parent.width
                    Button { objectName: "First"; text: "First"; focusPolicy: Qt.StrongFocus }
                    Item { width: 10; height: 600 }
                    Button { objectName: "Control"; text: "Control"; focusPolicy: Qt.StrongFocus }
                    Item { width: 10; height: 600 }
                    Rectangle {
                        id: own
                        objectName: "OwnRing"
                        width: 20; height: 20
                        activeFocusOnTab: true
                        FocusRing { target: own }
                    }
                }
            }
            KeyboardFocusRing {}
        }
    )",
                ThemePair::controlRoom().dark, {300, 200});
    QQuickItem* page = scene.find("Page");
    ASSERT_NE(page, nullptr);
    scene.view().requestActivate();
    // Keys and active focus need an active window, not merely a visible one.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&scene.view()));
    // Starting at First makes the order certain: one Tab reaches Control, the next OwnRing.
    scene.find("First")->forceActiveFocus(Qt::TabFocusReason);
    for (const char* name : {"Control", "OwnRing"}) {
        SCOPED_TRACE(name);
        QTest::keyClick(&scene.view(), Qt::Key_Tab);
        QQuickItem* target = scene.find(name);
        ASSERT_TRUE(target->hasActiveFocus());
        // Mapped to the page and not to its content, the rectangle includes the scroll offset, so
        // it lies within 0 and the page height only if the target is fully shown vertically.
        const QRectF shown = target->mapRectToItem(page, QRectF(0, 0, target->width(), target->height()));
        EXPECT_GE(shown.top(), 0);
        EXPECT_LE(shown.bottom(), page->height());
    }
}

TEST(DesignComponents, MenusTooltipsAndPopupsHideWhatIsBehindThem) {
    Scene scene(R"(Item { id: root; width: 400; height: 260
        ThemedPalette { target: root }
        Rectangle { objectName: "Behind"; anchors.fill: parent; color: "black" }
        TapHandler { acceptedButtons: Qt.RightButton; onTapped: (point) => menu.popup(point.position.x, point.position.y) }
        Menu { id: menu; objectName: "Menu"; MenuItem { text: "Undo" } MenuItem { text: "Redo" } }
        Button { x: 300; y: 200; text: "b"; ToolTip { objectName: "Tip"; visible: true; closePolicy: Popup.NoAutoClose; text: "a tooltip with some words" } }
        PopupBackground { objectName: "Ground"; x: 250; y: 20; width: 100; height: 60 } })",
                ThemePair::catppuccin().dark, {400, 260});
    ASSERT_NE(scene.root(), nullptr);
    // The right click reaches the TapHandler, which opens the menu at that point.
    QTest::mouseClick(&scene.view(), Qt::RightButton, {}, QPoint(10, 10));
    QObject* menu = scene.root()->findChild<QObject*>("Menu");
    ASSERT_NE(menu, nullptr);
    // opened turns true only once the opening transition has finished. A popup still fading in
    // would let the background through and spoil the samples. The tooltip is awaited the same way,
    // and its NoAutoClose policy keeps it up through the click.
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->property("opened").toBool(); }, 10000));
    auto* menuGround = qvariant_cast<QQuickItem*>(menu->property("background"));
    ASSERT_NE(menuGround, nullptr);
    QObject* tipPopup = scene.root()->findChild<QObject*>("Tip");
    ASSERT_NE(tipPopup, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tipPopup->property("opened").toBool(); }, 10000));
    auto* tip = qvariant_cast<QQuickItem*>(tipPopup->property("background"));
    ASSERT_NE(tip, nullptr);
    // Inside each ground, clear of its text.
    const std::vector<std::pair<const char*, QPointF>> points{
        {"menu", menuGround->mapToScene(QPointF(menuGround->width() - 4, menuGround->height() / 2))},
        {"tooltip", tip->mapToScene(QPointF(2, 2))},
        {"popup ground", scene.sceneRect(scene.find("Ground")).center()},
    };
    // The pause before the grab lets a colour change behind the popups reach the frame.
    auto sample = [&](const char* file) {
        scene.settle();
        const QImage image = scene.grab(file);
        std::vector<QColor> out;
        for (const auto& [name, at] : points) out.push_back(image.pixelColor(at.toPoint()));
        return out;
    };
    const auto overBlack = sample("floating-over-black.png");
    // Nothing but the rectangle behind changes between the two samples, so a difference in a pixel
    // means that it shines through.
    scene.find("Behind")->setProperty("color", QColor("white"));
    const auto overWhite = sample("floating-over-white.png");
    // Colours are compared as their names, so a failure prints readable hex values along with
    // which ground it was.
    for (size_t i = 0; i < points.size(); ++i)
        EXPECT_EQ(overBlack[i].name().toStdString(), overWhite[i].name().toStdString()) << points[i].first;
}

}  // namespace
}  // namespace kestrune
