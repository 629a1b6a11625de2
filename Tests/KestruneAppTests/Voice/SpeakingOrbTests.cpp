/*
 * Checks which frame the orb shows for a given mix of speech, loudness and settings, how often it
 * redraws, and what it paints. The first tests set properties on a bare view, or paint into a
 * QImage and read back alpha, so they need no window. The last one loads the QML type and drives
 * it through the process-wide SpeechActivity, so it waits for that object to fall quiet and ends
 * the speech it begins.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QQmlEngine>
#include <QQuickView>
#include <QQuickWindow>
#include <QtTest/QTest>

#include "Voice/SpeakingOrbView.h"
#include "Voice/SpeechActivity.h"
#include "VoiceTestSupport.h"

namespace kestrune {
namespace {

using Frame = SpeakingOrbView::Frame;

TEST(SpeakingOrb, FramesFollowMotionSettingsAndSpeech) {
    testing::voiceApp();
    SpeakingOrbView orb;
    orb.setReduceMotion(true);
    // Under reduced motion only the first value tells silence (0.18) from speech (0.85); the rest
    // stay zero whatever the loudness or clock.
    EXPECT_EQ(orb.frameAt(50), (Frame{0.18, 0, 0, 0, false}));
    orb.setIsSpeaking(true);
    EXPECT_EQ(orb.frameAt(50), (Frame{0.85, 0, 0, 0, false}));
    EXPECT_FALSE(orb.animating());

    SpeakingOrbView fixed;
    fixed.setForcedEnergy(1);
    fixed.setHasLevelSource(true);
    fixed.setLevel(0.5);
    // The level passes through although setIsSpeaking was never called: forced energy lifts the
    // rule that the live view below keeps.
    EXPECT_EQ(fixed.frameAt(50), (Frame{1, 0.5, 0.5, 2.35, true}));
    EXPECT_DOUBLE_EQ(OrbMotion::scaleFactor(1, 0.5), 1.08 * 1.05);
    EXPECT_FALSE(fixed.animating());

    SpeakingOrbView live;
    EXPECT_TRUE(live.animating());
    live.setHasLevelSource(true);
    live.setLevel(0.9);
    EXPECT_EQ(live.frameAt(10).level, 0);  // a level while silent is ignored
    EXPECT_EQ(live.frameAt(11).slowLevel, 0);
}

TEST(SpeakingOrb, RedrawsQuicklyOnlyWhileSpeechLoudnessMovesIt) {
    testing::voiceApp();
    struct Case {
        bool speaking, levelSource;
        int interval;
    };
    // Integer division makes the intervals 33 and 55; the short one needs both speech and a level
    // source.
    for (const Case& c : {Case{true, true, 1000 / 30}, Case{true, false, 1000 / 18}, Case{false, true, 1000 / 18},
                          Case{false, false, 1000 / 18}}) {
        SpeakingOrbView orb;
        orb.setIsSpeaking(c.speaking);
        orb.setHasLevelSource(c.levelSource);
        EXPECT_TRUE(orb.animating());
        EXPECT_EQ(orb.frameInterval(), c.interval) << c.speaking << c.levelSource;
    }
}

// The lit area of a drawn frame: its bounding box of visible pixels.
QRect litArea(const QImage& image) {
    // A null QRect united with a pixel becomes that pixel, so a fully transparent image returns an
    // empty box.
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 8) box |= QRect(x, y, 1, 1);
    return box;
}

TEST(SpeakingOrb, DrawsAGlowCentredInTheShorterSide) {
    QImage image(200, 100, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, which litArea could count as lit.
    image.fill(Qt::transparent);
    {
        // The block ends the painter before the pixels are read.
        QPainter p(&image);
        SpeakingOrbView::draw(p, image.size(), Frame{0.85, 0, 0, 0, false}, QColor(90, 120, 255));
    }
    const QRect lit = litArea(image);
    ASSERT_FALSE(lit.isEmpty());
    EXPECT_LE(lit.width(), 140);  // the radius comes from the 100-point side
    EXPECT_NEAR(lit.center().x(), 100, 12);
    EXPECT_GT(qAlpha(image.pixel(100, 50)), qAlpha(image.pixel(100, 5)));
    // An accent without a usable colour still draws.
    QImage other(100, 100, QImage::Format_ARGB32_Premultiplied);
    other.fill(Qt::transparent);
    QPainter p(&other);
    SpeakingOrbView::draw(p, other.size(), Frame{0.5, 0, 0, 1, true}, QColor());
    p.end();
    EXPECT_FALSE(litArea(other).isEmpty());
}

TEST(SpeakingOrb, VoiceOrbFollowsTheSharedSpeechActivity) {
    testing::voiceApp();
    // Speech of earlier tests settles first.
    ASSERT_TRUE(testing::pump([] { return !SpeechActivity::shared().isSpeaking(); }));
    // Qt wants the graphics API chosen before the first Quick window is set up.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QQuickView view;
    view.setInitialProperties({{"diameter", 160}});
    view.setSource(QUrl("qrc:/Kestrune/Voice/VoiceOrb.qml"));
    ASSERT_EQ(view.status(), QQuickView::Ready) << view.errors().value(0).toString().toStdString();
    auto* orb = qobject_cast<SpeakingOrbView*>(view.rootObject());
    ASSERT_TRUE(orb);
    EXPECT_EQ(orb->width(), 160);
    EXPECT_FALSE(orb->isSpeaking());
    EXPECT_EQ(view.engine()->singletonInstance<SpeechActivity*>(qmlTypeId("Kestrune", 1, 0, "SpeechActivity")), &SpeechActivity::shared());
    const int token = SpeechActivity::shared().beginSpeech();
    // No events run after beginSpeech, so the change must reach the orb synchronously.
    EXPECT_TRUE(orb->isSpeaking());
    SpeechActivity::shared().endSpeech(token);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_FALSE(view.grabWindow().isNull());
}

}  // namespace
}  // namespace kestrune
