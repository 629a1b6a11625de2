#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

#include <gtest/gtest.h>

#include "AppFixture.h"
#include "DesignSystem/DesignComponents.h"
#include "DesignSystem/HitTargetButton.h"
#include "DesignSystem/ThemeModel.h"
#include "DesignSystem/ThemeRendering.h"
#include "Themes/ThemePair.h"

namespace kestrune {
namespace {

using State = StatusBadge::State;
using Size = StatusBadge::Size;

// The widget alone on a transparent image (no window background).
QImage rendered(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

class DesignComponents : public ::testing::Test {
protected:
    void SetUp() override { testing::app(); }
};

TEST_F(DesignComponents, ThemeEnvironmentDefaultsAndFollowsTheModel) {
    QWidget loose;
    EXPECT_EQ(kestruneTheme(&loose), ThemePair::controlRoom().dark);

    testing::ScratchDefaults scratch;
    ThemeModel model({}, false);
    model.setAppearanceMode(AppearanceMode::dark);
    QWidget root;
    QWidget child(&root);
    int changes = 0;
    auto* env = ThemeEnvironment::follow(&root, model);
    QObject::connect(env, &ThemeEnvironment::themeChanged, [&] { ++changes; });
    EXPECT_EQ(kestruneTheme(&child), model.themePair().dark);
    model.setAppearanceMode(AppearanceMode::light);
    EXPECT_EQ(kestruneTheme(&child), model.themePair().light);
    model.setAppearanceMode(AppearanceMode::light);  // the same theme again
    EXPECT_EQ(changes, 1);

    KestruneTheme scaled = model.theme();
    scaled.typography.uiScale = 1.25;
    EXPECT_EQ(themeFont(scaled, 8, QFont::Bold).pixelSize(), 10);
    EXPECT_NEAR(themeColor(KestruneTheme::RGBA(1, 0, 0, 0.5), 0.5).alphaF(), 0.25, 1e-3);
}

TEST_F(DesignComponents, StatusBadgeTextsAndSizes) {
    EXPECT_EQ(StatusBadge::helpText(State::done), "Done — not reviewed yet");
    StatusBadge suffixed(State::done, Size::badge, QString("3 files"));
    EXPECT_EQ(suffixed.toolTip(), "Done — not reviewed yet — 3 files");
    EXPECT_EQ(suffixed.size(), QSize(16, 16));

    QWidget root;
    KestruneTheme big = ThemePair::controlRoom().dark;
    big.typography.uiScale = 1.25;
    ThemeEnvironment::install(&root, big);
    StatusBadge dot(State::idle, Size::dot, std::nullopt, &root);
    StatusBadge row(State::running, Size::row, std::nullopt, &root);
    StatusBadge badge(State::running, Size::badge, std::nullopt, &root);
    EXPECT_EQ(dot.dot()->diameter(), 6);
    EXPECT_EQ(row.dot()->diameter(), 8);
    EXPECT_EQ(badge.glyphPointSize(), 10);
    EXPECT_EQ(badge.size(), QSize(16, 16));

    // The circle of a glyph badge is its state's colour at 0.16.
    QImage image = rendered(badge);
    QColor expected = themeColor(big.status.running);
    QColor edge = image.pixelColor(8, 1);
    EXPECT_NEAR(edge.alphaF(), 0.16, 0.03);
    EXPECT_NEAR(edge.redF(), expected.redF(), 0.05);
    badge.setState(State::done);
    EXPECT_EQ(badge.toolTip(), "Done — not reviewed yet");
    EXPECT_NEAR(rendered(badge).pixelColor(8, 1).greenF(), themeColor(big.status.done).greenF(), 0.05);
}

TEST_F(DesignComponents, OnlyBlockedPulsesAndReduceMotionStopsIt) {
    StatusBadge blocked(State::blocked, Size::row);
    StatusBadge idle(State::idle, Size::dot);
    blocked.show();
    idle.show();
    EXPECT_TRUE(blocked.dot()->pulseOn());
    EXPECT_FALSE(idle.dot()->pulseOn());
    blocked.setReduceMotion(true);
    EXPECT_FALSE(blocked.dot()->pulseOn());
    EXPECT_EQ(blocked.dot()->scale(), 1.0);
    blocked.setReduceMotion(false);
    EXPECT_TRUE(blocked.dot()->pulseOn());
    blocked.setState(State::done);
    EXPECT_FALSE(blocked.dot()->pulseOn());
    EXPECT_EQ(blocked.dot()->scale(), 1.0);
}

TEST_F(DesignComponents, PaneBadgeChip) {
    const KestruneTheme& theme = ThemePair::controlRoom().dark;
    PaneBadge chip{"worktree", QColor(200, 100, 50)};
    QSizeF size = PaneBadge::chipSize(chip, theme);
    EXPECT_EQ(size.height(), 18);
    EXPECT_GT(size.width(), 16);
    QImage image(size.toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    PaneBadge::paint(painter, QRectF(QPointF(0, 0), size), chip, theme);
    painter.end();
    EXPECT_NEAR(image.pixelColor(4, 9).alphaF(), 0.14, 0.03);
}

void mouse(QWidget& w, QEvent::Type type, QPoint at) {
    QMouseEvent event(type, at, w.mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &event);
}

TEST_F(DesignComponents, HitTargetButtonReportsInOrder) {
    std::vector<std::string> events;
    HitTargetButton button([&] { events.push_back("action"); });
    button.resize(120, 30);
    button.setOnPressedChange([&](bool on) { events.push_back(on ? "pressed" : "released"); });
    button.setOnHoverChange([&](bool on) { events.push_back(on ? "enter" : "leave"); });
    button.show();

    mouse(button, QEvent::MouseButtonPress, {118, 28});
    mouse(button, QEvent::MouseButtonRelease, {118, 28});
    EXPECT_EQ(events, (std::vector<std::string>{"pressed", "action", "released"}));
    events.clear();
    mouse(button, QEvent::MouseButtonPress, {5, 5});
    mouse(button, QEvent::MouseMove, {300, 5});
    mouse(button, QEvent::MouseButtonRelease, {300, 5});
    EXPECT_EQ(events, (std::vector<std::string>{"pressed", "released"}));
    events.clear();

    QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), button.mapToGlobal(QPointF(3, 3)));
    QApplication::sendEvent(&button, &enter);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    EXPECT_EQ(events, (std::vector<std::string>{"enter", "leave"}));

    button.setAction([&] { events.push_back("new action"); });
    mouse(button, QEvent::MouseButtonPress, {5, 5});
    mouse(button, QEvent::MouseButtonRelease, {5, 5});
    EXPECT_EQ(events.back(), "released");
    EXPECT_EQ(events[events.size() - 2], "new action");

    EXPECT_TRUE(button.toolTip().isEmpty());
    button.setAccessibility(QString("Review changes"), QString("ReviewChangesButton"));
    EXPECT_EQ(button.toolTip(), "Review changes");
    EXPECT_EQ(button.accessibleName(), "Review changes");
    EXPECT_EQ(button.objectName(), "ReviewChangesButton");
    button.setAccessibility(std::nullopt, std::nullopt);
    EXPECT_TRUE(button.toolTip().isEmpty());
}

}  // namespace
}  // namespace kestrune
