/*
 * Checks the animated backdrop at three levels: the numbers behind each star and haze, whole
 * frames painted into images, and the item inside a real window. Frames depend on theme, size and
 * time alone, so tests compare complete images for equality instead of looking for shapes. The
 * window tests follow how the theme and visibility decide whether the item animates or paints. The
 * last test prints what a frame costs and checks only that something was drawn.
 */
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickView>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cmath>

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include "AppFixture.h"
#include "DesignSystem/SpaceThemeBackground.h"
#include "DesignSystem/ThemeSingleton.h"
#include "DesignSystem/ThemeRendering.h"
#include "Themes/ThemePair.h"

namespace kestrune {
namespace {

TEST(SpaceThemeBackground, StarsAndHazesFromTheirIndex) {
    // The index is the only input, so these figures pin the generator: any change to it moves
    // every star. The tolerance of 5e-5 is half a unit in the fourth decimal, the precision the
    // expected values are written in.
    SpaceStar s0(0);
    EXPECT_NEAR(s0.x, 0.9217, 5e-5);
    EXPECT_NEAR(s0.y, 0.2801, 5e-5);
    EXPECT_NEAR(s0.size, 1.2934, 5e-5);
    EXPECT_NEAR(s0.speed, 0.0067, 5e-5);
    EXPECT_NEAR(s0.opacity, 0.8182, 5e-5);
    EXPECT_NEAR(s0.twinklePhase, 0.6247, 5e-5);
    EXPECT_NEAR(s0.twinkleSpeed, 0.9359, 5e-5);
    SpaceStar s1(1);
    EXPECT_NEAR(s1.x, 0.0572, 5e-5);
    EXPECT_NEAR(s1.size, 1.9765, 5e-5);
    SpaceHaze h0(0);
    EXPECT_NEAR(h0.x, 0.7334, 5e-5);
    EXPECT_NEAR(h0.y, 0.6789, 5e-5);
    EXPECT_NEAR(h0.width, 280.9937, 5e-5);
    EXPECT_NEAR(h0.height, 136.3746, 5e-5);
    EXPECT_NEAR(h0.speed, 0.0228, 5e-5);
    EXPECT_NEAR(h0.opacity, 0.0680, 5e-5);
    EXPECT_NEAR(h0.phase, 4.4930, 5e-5);
    // The colour index wraps after three, so haze 3 is back at colour 0.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(SpaceHaze(i).colorIndex, i % 3);
    // The ranges hold for many more indexes than the samples above; x may be 0 but never 1. The
    // index is printed on failure.
    for (int i = 0; i < 500; ++i) {
        SpaceStar s(i);
        EXPECT_TRUE(s.size >= 0.8 && s.size <= 2.4 && s.speed >= 0.003 && s.speed <= 0.015 && s.opacity >= 0.28 &&
                    s.opacity <= 0.9 && s.x >= 0 && s.x < 1)
            << i;
        SpaceHaze h(i);
        EXPECT_TRUE(h.width >= 130 && h.width <= 350 && h.height >= 80 && h.height <= 260) << i;
    }
}

// Paints one moment into a fresh image. The fill is needed because a new QImage holds
// uninitialised memory, which would make two equal frames differ wherever the painting is not
// opaque.
QImage frame(const KestruneTheme& theme, double t, QSize size = {400, 300}) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    SpaceThemeBackground::paintFrame(painter, size, theme, t);
    return image;
}

TEST(SpaceThemeBackground, GradientOnlyThemesDoNotAnimate) {
    testing::app();
    const KestruneTheme& still = ThemePair::controlRoom().dark;
    EXPECT_FALSE(SpaceThemeBackground::animates(still));
    // Two moments 100 seconds apart; for a theme that does not animate they have to be identical.
    QImage a = frame(still, 8e8), b = frame(still, 8e8 + 100);
    // The cached renderer draws the stars as the uncached one does (hazes snap to half points).
    KestruneTheme stars = ThemePair::catppuccin().dark;
    stars.space.hazeCount = 0;
    QImage cached(QSize(400, 300), QImage::Format_ARGB32_Premultiplied);
    cached.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is compared.
        QPainter painter(&cached);
        SpaceBackdropRenderer().paint(painter, cached.size(), stars, 8.1e8);
    }
    EXPECT_EQ(cached, frame(stars, 8.1e8 + 0.0));
    EXPECT_EQ(a, b);
    // The gradient begins with the backdrop colour, so the top row shows it unmixed.
    EXPECT_EQ(a.pixelColor(200, 0).name(), themeColor(still.palette.backdrop).name());

    // The item follows the theme its views read, and animates only a theme with stars or haze.
    QQuickView view;
    ThemeSingleton::of(*view.engine())->setTheme(still);
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    QQmlComponent component(view.engine());
    component.setData("import Kestrune\nSpaceThemeBackground { width: 200; height: 100 }", QUrl());
    auto* item = qobject_cast<SpaceThemeBackground*>(component.create());
    ASSERT_NE(item, nullptr) << component.errorString().toStdString();
    view.setContent(QUrl(), &component, item);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_FALSE(item->isAnimating());
    EXPECT_EQ(view.grabWindow().pixelColor(100, 0).name(), themeColor(still.palette.backdrop).name());
    // The change goes through the singleton, not the item, and has to arrive at once: no events
    // are processed before the check.
    ThemeSingleton::of(*view.engine())->setTheme(ThemePair::dracula().dark);
    EXPECT_TRUE(item->isAnimating());
    // Hiding stops the animation even though the theme still has stars.
    item->setVisible(false);
    EXPECT_FALSE(item->isAnimating());
}

// A painted item with contents keeps window-sized buffers: hidden, the backdrop paints none.
TEST(SpaceThemeBackground, PaintsOnlyWhileShown) {
    testing::app();
    // Counts the calls the scene graph makes to paint, then paints as usual so the grabbed pixels
    // stay real.
    struct Counting : SpaceThemeBackground {
        int paints = 0;
        void paint(QPainter* painter) override {
            ++paints;
            SpaceThemeBackground::paint(painter);
        }
    };
    const KestruneTheme& still = ThemePair::controlRoom().dark;
    QQuickView view;
    view.resize(400, 300);
    auto* item = new Counting;
    // Hidden before it joins the window, so that no frame can include it while visible.
    item->setVisible(false);
    item->setParentItem(view.contentItem());
    item->setSize(QSizeF(400, 300));
    item->setTheme(still);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Grabbing renders the scene now; without it, zero paints could simply mean that no frame had
    // been drawn yet.
    view.grabWindow();
    EXPECT_EQ(item->paints, 0);

    item->setVisible(true);
    EXPECT_EQ(view.grabWindow().pixelColor(100, 0).name(), themeColor(still.palette.backdrop).name());
    EXPECT_GT(item->paints, 0);

    item->setVisible(false);
    // The count is taken after hiding, as the visible frames above have already raised it. An
    // explicit update() must then add nothing.
    const int shown = item->paints;
    item->update();
    view.grabWindow();
    EXPECT_EQ(item->paints, shown);
}

TEST(SpaceThemeBackground, SameMomentSamePicture) {
    testing::app();
    const KestruneTheme& stars = ThemePair::dracula().dark;
    EXPECT_EQ(frame(stars, 8.1e8), frame(stars, 8.1e8));
    // 7.5 seconds are enough for an animated theme to look different.
    EXPECT_NE(frame(stars, 8.1e8), frame(stars, 8.1e8 + 7.5));
    // Stars stay sharp whatever the haze blur: a sharp and a blurred haze layer differ only in haze.
    KestruneTheme onlyStars = stars;
    onlyStars.space.hazeCount = 0;
    KestruneTheme blurred = onlyStars;
    blurred.space.hazeBlur = 200;
    // The blur of 200 has no haze to work on here, so any difference would mean that it had
    // reached the stars.
    EXPECT_EQ(frame(onlyStars, 8.1e8), frame(blurred, 8.1e8));
    KestruneTheme negative = stars;
    negative.space.starCount = -5;
    negative.space.hazeCount = -1;
    frame(negative, 8.1e8);  // draws the gradient, never fails
}

// One frame of the densest built-in theme at a common window size, and what it costs (printed).
TEST(SpaceThemeBackground, TheDensestThemeDrawsAFrameAndItsCostIsShown) {
    testing::app();
    const KestruneTheme& theme = ThemePair::dracula().dark;
    QImage image(QSize(1440, 900), QImage::Format_ARGB32_Premultiplied);
    image.fill(0);
    // One renderer serves all frames, so what it caches carries over from frame to frame and the
    // first one bears the cost of building it.
    SpaceBackdropRenderer renderer;
    std::vector<double> ms;
    for (int i = 0; i < 60; ++i) {  // two seconds of frames
        auto start = std::chrono::steady_clock::now();
        {
            // The painter is created and ended within the timed span, so its setup and finish
            // count towards the frame.
            QPainter painter(&image);
            renderer.paint(painter, image.size(), theme, 8.1e8 + i / 30.0);
        }
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    if (getenv("BENCH_VERBOSE")) for (double v : ms) std::printf("%.2f ", v);
    // Sorting comes after the verbose print, which lists the frames in drawing order. Of 60
    // values, index 30 is the upper of the two middle ones.
    std::sort(ms.begin(), ms.end());
    std::printf("space backdrop 1440x900: best %.2f ms, median %.2f ms, worst %.2f ms\n", ms.front(),
                ms[ms.size() / 2], ms.back());
    // The time is printed, not asserted: on two busy cores a frame takes what the scheduler gives.
    EXPECT_NE(image.pixel(720, 450), 0u) << "the frame drew nothing";
}

}  // namespace
}  // namespace kestrune
