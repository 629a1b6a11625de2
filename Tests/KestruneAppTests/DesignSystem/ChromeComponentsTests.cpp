/*
 * Checks the widget-based chrome pieces by what they measure, how they are configured and what
 * they paint. Tests that need a theme change a copy of a stock theme, install it on a root widget
 * and create the parts under that root, so the parts find their theme through their parent.
 * Colours, margins and fonts are then read back. Painted looks are read as pixels from a
 * transparent image, where alpha 0 means nothing was drawn.
 */
#include <limits>

#include <QEnterEvent>
#include <QLabel>
#include <QPushButton>
#include <QMessageBox>
#include <QPainter>

#include <gtest/gtest.h>

#include "AppFixture.h"
#include "DesignSystem/ChromeComponents.h"
#include "DesignSystem/ThemeRendering.h"
#include "Themes/ThemePair.h"

namespace kestrune {
namespace {

class ChromeComponents : public ::testing::Test {
protected:
    void SetUp() override { testing::app(); }
};

// DrawChildren is passed without DrawWindowBackground, so a widget that paints nothing leaves the
// transparent fill as it is. The alpha checks in the tests below depend on that.
QImage rendered(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

TEST(WrapChips, MeasuringAndPlacing) {
    using S = std::vector<QSizeF>;
    // In the first case 40 + 8 + 40 = 88 fits in 100, but a third chip would reach 136, so it
    // wraps and the height is 20 + 8 + 20 = 48. A chip wider than the limit is reported at its
    // full 140, not cut to 100.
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

    // Points include the rectangle's origin: the second chip is at 10 + 40 + 8 = 58, and the
    // second row at 5 + 20 + 8 = 33.
    auto points = WrapChips::place(QRectF(10, 5, 100, 200), {{40, 20}, {40, 20}, {40, 20}}, 8, 8);
    EXPECT_EQ(points, (std::vector<QPointF>{{10, 5}, {58, 5}, {10, 33}}));
    // A zero-width item adds no spacing when measured, but placing still advances by it.
    EXPECT_EQ(WrapChips::sizeThatFits(100, {{0, 10}, {40, 10}}, 8, 8), QSizeF(40, 10));
    EXPECT_EQ(WrapChips::place(QRectF(0, 0, 100, 100), {{0, 10}, {40, 10}}, 8, 8)[1], QPointF(8, 0));
}

TEST_F(ChromeComponents, HairlinesAndPills) {
    QWidget root;
    KestruneTheme theme = ThemePair::controlRoom().dark;
    // The normal hairline multiplies both opacities, 0.5 × 0.8 = 0.4, while the strong one takes
    // its own colour unchanged.
    theme.surfaces.dividerOpacity = 0.5;
    theme.palette.border.opacity = 0.8;
    ThemeEnvironment::install(&root, theme);
    Hairline normal(Qt::Horizontal, false, &root), strong(Qt::Vertical, true, &root);
    EXPECT_NEAR(normal.color().alphaF(), 0.4, 1e-3);
    EXPECT_EQ(strong.color(), themeColor(theme.palette.borderStrong));
    EXPECT_EQ(normal.maximumHeight(), 1);
    EXPECT_EQ(strong.maximumWidth(), 1);

    QImage image(120, 28, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // Both pills go into the same image, so the unselected one has to leave no trace before the
    // selected one is painted over it.
    paintRowPill(painter, QRectF(0, 0, 120, 28), theme, false, true);
    EXPECT_EQ(image.pixelColor(60, 14).alpha(), 0);  // unselected: invisible
    paintRowPill(painter, QRectF(0, 0, 120, 28), theme, true, false);
    painter.end();
    QColor accent = themeColor(theme.palette.accent);
    EXPECT_EQ(image.pixelColor(2, 14).rgb(), accent.rgb());  // the leading bar, 1 to 4 across
    EXPECT_EQ(image.pixelColor(2, 6).rgb(), accent.rgb());
    EXPECT_NE(image.pixelColor(2, 3).rgb(), accent.rgb());  // bar starts 5 down
    EXPECT_NEAR(image.pixelColor(60, 14).alphaF(), theme.surfaces.sidebarSelection, 0.02);
}

TEST_F(ChromeComponents, QuietButtonLooks) {
    ChromeQuietButton button("Queue");
    // Without this, activeness could still be on its way when it is read right after the enter
    // event.
    button.setReduceMotion(true);
    button.resize(button.sizeHint());
    EXPECT_EQ(button.height(), 24);
    QFontMetricsF metrics(themeFont(kestruneTheme(&button), 12, QFont::Medium));
    EXPECT_EQ(button.width(), int(std::ceil(metrics.horizontalAdvance("Queue"))) + 12);
    EXPECT_EQ(rendered(button).pixelColor(1, 12).alpha(), 0);  // idle: no background
    // The event goes straight to the button, so the test needs neither a shown window nor a real
    // pointer.
    QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), QPointF(3, 3));
    QApplication::sendEvent(&button, &enter);
    EXPECT_EQ(button.activeness(), 1.0);  // reduced motion: at once
    EXPECT_GT(rendered(button).pixelColor(3, 12).alpha(), 0);
    // Hover has to end first, otherwise the background seen below could come from the hover and
    // not from the press.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    button.setDown(true);
    EXPECT_GT(rendered(button).pixelColor(3, 12).alpha(), 0);  // pressed shows it without hover
}

TEST_F(ChromeComponents, BannerStyles) {
    QWidget root;
    KestruneTheme theme = ThemePair::controlRoom().dark;
    theme.typography.uiScale = 1.25;
    ThemeEnvironment::install(&root, theme);
    BannerView error("Agents of an older version are still running.", "exclamationmark.triangle",
                     BannerView::Style::error, std::nullopt, nullptr, &root);
    BannerView neutral("Resume the previous session?", "clock", BannerView::Style::neutral,
                       themeColor(theme.status.error), nullptr, &root);
    // Padding stays in plain pixels at a uiScale of 1.25; only the fonts grow, here 12 × 1.25 =
    // 15.
    EXPECT_EQ(error.layout()->contentsMargins().left(), 12);
    EXPECT_EQ(error.layout()->contentsMargins().top(), 6);
    EXPECT_EQ(neutral.layout()->contentsMargins().left(), 10);
    EXPECT_EQ(neutral.layout()->contentsMargins().top(), 7);
    EXPECT_EQ(error.messageLabel()->font().pixelSize(), 15);
    EXPECT_EQ(neutral.messageLabel()->font().pixelSize(), 14);  // 11 × 1.25, rounded
    EXPECT_EQ(error.iconColor(), themeColor(theme.status.error));
    EXPECT_EQ(neutral.iconColor(), themeColor(theme.status.error));
    EXPECT_EQ(neutral.backgroundColor(), themeColor(theme.palette.elevated));
    EXPECT_TRUE(error.messageLabel()->wordWrap());
    // heightForWidth gives -1 when the layout has no width-dependent height, and 40 stands in
    // then.
    error.resize(300, error.heightForWidth(300) > 0 ? error.heightForWidth(300) : 40);
    QImage image = rendered(error);
    // Row 2 lies inside the top padding of 6, so no text or icon mixes into the measured
    // background.
    EXPECT_NEAR(image.pixelColor(150, 2).alphaF(), 0.12, 0.02);
}

TEST_F(ChromeComponents, SettingsLayout) {
    QWidget root;
    KestruneTheme theme = ThemePair::controlRoom().dark;
    theme.typography.uiScale = 1.25;
    ThemeEnvironment::install(&root, theme);
    SettingsSection section("Appearance", QString(""), &root);
    auto* control = new QLabel("control");
    auto* row = new SettingsRow("Theme", control);
    section.addRow(row);
    SectionLabel caption("Recent Agents", &root);
    EXPECT_EQ(caption.label()->text(), "RECENT AGENTS");
    EXPECT_EQ(section.titleLabel()->font().pixelSize(), 15);
    ASSERT_NE(section.subtitleLabel(), nullptr);  // present though empty
    EXPECT_EQ(row->label()->font().pixelSize(), 16);  // 13 × 1.25, rounded
    section.resize(500, section.sizeHint().height());
    root.resize(600, 400);
    root.show();
    // Activating the layouts applies pending geometry now; otherwise the positions read below
    // might still be from before the resize.
    section.layout()->activate();
    row->layout()->activate();
    EXPECT_EQ(control->mapTo(row, QPoint(0, 0)).x(), 162);
    EXPECT_EQ(section.layout()->contentsMargins(), QMargins(16, 16, 16, 16));
    QImage image = rendered(section);
    EXPECT_EQ(image.pixelColor(250, section.height() / 2).rgb(), themeColor(theme.palette.surface).rgb());

    bool dismissed = false;
    // The call returns while the box is still open, so the test can find it by name under root and
    // click it. The callback has to run during the click, as the flag is read without a wait.
    showOneButtonAlert(&root, "Settings backup failed", "The file could not be read.", [&] { dismissed = true; });
    auto* box = root.findChild<QMessageBox*>("OneButtonAlert");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "The file could not be read.");
    EXPECT_EQ(box->buttons().size(), 1);
    box->button(QMessageBox::Ok)->click();
    EXPECT_TRUE(dismissed);
}

}  // namespace
}  // namespace kestrune
