/*
 * Drives the pane header as a live widget and reads back what it shows. The tests share one base
 * content with an overlong title and add only the slots they are about: badge, mark, subtitle or
 * trailing controls. The fixture installs a mark provider that knows a single kind and takes it
 * away afterwards, because the provider is set on the class and would otherwise reach headers made
 * by later tests.
 */
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>

#include <gtest/gtest.h>

#include "AppFixture.h"
#include "DesignSystem/PaneHeader.h"
#include "DesignSystem/ThemeRendering.h"
#include "Themes/ThemePair.h"

namespace kestrune {
namespace {

class PaneHeaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::app();
        PaneHeader::setMarkPathProvider([](AgentPane::Kind kind) -> std::optional<QString> {
            if (kind == AgentPane::Kind::claude) return QString("M0 0 L10 0 L10 10 Z");
            return std::nullopt;
        });
    }
    void TearDown() override { PaneHeader::setMarkPathProvider({}); }
};

PaneHeader::Content content() {
    PaneHeader::Content c;
    c.symbol = "terminal";
    c.statusColor = Qt::green;
    c.title = "A rather long pane title that cannot fit in the space given to it";
    return c;
}

TEST_F(PaneHeaderTest, SummaryAndSlots) {
    PaneHeader plain(content());
    EXPECT_EQ(plain.accessibilitySummary(), "");
    EXPECT_EQ(plain.indicator()->size(), QSize(16, 16));

    auto c = content();
    c.badge = StatusBadge::State::blocked;
    c.mark = AgentPane::Kind::claude;
    PaneHeader agent(c);
    EXPECT_EQ(agent.accessibilitySummary(), "blocked, claude");
    EXPECT_EQ(agent.accessibleName(), "blocked, claude");
    ASSERT_NE(agent.markView(), nullptr);
    EXPECT_EQ(agent.markView()->size(), QSize(12, 12));
    EXPECT_EQ(agent.markView()->toolTip(), "claude");

    // A kind without a logo leaves no slot: the title follows the indicator at 8 points.
    auto t = content();
    t.mark = AgentPane::Kind::terminal;
    PaneHeader terminal(t);
    EXPECT_EQ(terminal.markView(), nullptr);
    terminal.resize(400, 32);
    terminal.show();
    // Activating the layout applies its geometry at once, so the positions below can be read
    // without running the event loop.
    terminal.layout()->activate();
    // QRect::right() is left + width - 1, hence the + 1: a 16 wide indicator at x = 0 has right()
    // 15, and the title starts at 24.
    EXPECT_EQ(terminal.titleLabel()->x(), terminal.indicator()->geometry().right() + 1 + 8);
}

TEST_F(PaneHeaderTest, ControlsShowOnlyWhileHoveredOrFocused) {
    auto c = content();
    bool closed = false;
    auto* close = new TabCloseButton(Qt::white, "Close pane", [&] { closed = true; });
    c.trailing = new HeaderControlCapsule({close});
    PaneHeader header(c);
    // The opacity is read straight after each event, with no event loop in between, so a running
    // fade would still be short of 0 or 1.
    header.setReduceMotion(true);
    header.resize(400, 32);
    header.show();
    EXPECT_EQ(close->toolTip(), "Close pane");
    EXPECT_EQ(close->size(), QSize(20, 20));
    EXPECT_EQ(c.trailing->height(), 32);
    EXPECT_FALSE(header.controlsShown());
    EXPECT_EQ(header.controlsOpacity(), 0);
    // Controls at opacity 0 still take up their place; without this attribute an unseen button
    // would catch clicks meant for the header.
    EXPECT_TRUE(close->testAttribute(Qt::WA_TransparentForMouseEvents));

    QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), QPointF(3, 3));
    QApplication::sendEvent(&header, &enter);
    EXPECT_EQ(header.controlsOpacity(), 1);
    EXPECT_FALSE(close->testAttribute(Qt::WA_TransparentForMouseEvents));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&header, &leave);
    EXPECT_EQ(header.controlsOpacity(), 0);
    // The pointer has already left, so focus alone has to bring the controls back.
    header.setFocused(true);
    EXPECT_EQ(header.controlsOpacity(), 1);
    close->click();
    EXPECT_TRUE(closed);
}

TEST_F(PaneHeaderTest, FontsScaleButFramesDoNot) {
    QWidget root;
    KestruneTheme theme = ThemePair::controlRoom().dark;
    theme.typography.uiScale = 1.25;
    ThemeEnvironment::install(&root, theme);
    auto c = content();
    c.subtitle = "main";
    c.badge = StatusBadge::State::running;
    auto* header = new PaneHeader(c, &root);
    // Sizes round to the nearest pixel: 16.25 becomes 16 and 13.75 becomes 14, where cutting off
    // would give 13.
    EXPECT_EQ(header->titleLabel()->font().pixelSize(), 16);     // 13 × 1.25
    EXPECT_EQ(header->subtitleLabel()->font().pixelSize(), 14);  // 11 × 1.25
    EXPECT_EQ(header->indicator()->size(), QSize(16, 16));
}

}  // namespace
}  // namespace kestrune
