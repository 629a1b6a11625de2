/*
 * Tests the background view in a real Quick window, judging it by pixels grabbed from the window,
 * its load count and its player's state. The media are generated per test into a temporary folder:
 * solid red images, and an AVI built byte by byte. The fixture shows one 400x300 view and declares
 * the application active before a test configures a medium, since the video test expects playback
 * only in a visible window of an active application. The sizing rule is checked on its own,
 * without a window.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQuickView>
#include <QTest>
#include <fstream>

#include "../Shell/ShellTestApp.h"
#include "MainWindow/BackgroundHostView.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

// A small motion-JPEG AVI: `frames` solid frames of changing colour at 10 frames a second.
void writeVideo(const fs::path& path, int frames, int w = 32, int h = 24) {
    std::vector<QByteArray> jpegs;
    for (int i = 0; i < frames; ++i) {
        QImage img(w, h, QImage::Format_RGB32);
        // Hue steps of 37 degrees keep neighbouring frames clearly apart and wrap at 360: frame 10
        // gets 370 % 360 = 10.
        img.fill(QColor::fromHsv((i * 37) % 360, 200, 220));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        img.save(&buffer, "JPG");
        // Padding the frame itself to an even length means chunk() adds no pad byte to it, so the
        // index offsets below can be summed from the sizes alone.
        if (bytes.size() % 2) bytes.append('\0');
        jpegs.push_back(bytes);
    }
    QByteArray out;
    auto u32 = [](QByteArray& b, uint32_t v) { for (int i = 0; i < 4; ++i) b.append(char((v >> (8 * i)) & 0xff)); };
    auto u16 = [](QByteArray& b, uint16_t v) { b.append(char(v & 0xff)); b.append(char(v >> 8)); };
    // A RIFF chunk is a four-character id, a little-endian size and the body. The size leaves out
    // the pad byte that keeps the next chunk on an even offset: a 5-byte body says 5 and takes 14
    // bytes in all.
    auto chunk = [&](const char* id, const QByteArray& body) {
        QByteArray c(id, 4);
        u32(c, uint32_t(body.size()));
        c += body;
        if (body.size() % 2) c.append('\0');
        return c;
    };
    // A list's type is the first four bytes of its body, so the size counts it.
    auto list = [&](const char* type, const QByteArray& body) { return chunk("LIST", QByteArray(type, 4) + body); };
    uint32_t biggest = 0;
    for (const auto& j : jpegs) biggest = std::max<uint32_t>(biggest, uint32_t(j.size()));

    QByteArray avih;
    // 100000 is the microseconds a frame lasts, which must agree with the stream header's rate of
    // 10 over a scale of 1.
    for (uint32_t v : {100000u, 0u, 0u, 0x10u, uint32_t(frames), 0u, 1u, biggest, uint32_t(w), uint32_t(h), 0u, 0u, 0u, 0u}) u32(avih, v);
    QByteArray strh("vidsMJPG", 8);
    u32(strh, 0); u16(strh, 0); u16(strh, 0); u32(strh, 0);
    for (uint32_t v : {1u, 10u, 0u, uint32_t(frames), biggest, 0xffffffffu, 0u}) u32(strh, v);
    u16(strh, 0); u16(strh, 0); u16(strh, uint16_t(w)); u16(strh, uint16_t(h));
    QByteArray strf;
    u32(strf, 40); u32(strf, uint32_t(w)); u32(strf, uint32_t(h)); u16(strf, 1); u16(strf, 24);
    strf += QByteArray("MJPG", 4);
    for (uint32_t v : {uint32_t(w * h * 3), 0u, 0u, 0u, 0u}) u32(strf, v);
    QByteArray hdrl = list("hdrl", chunk("avih", avih) + list("strl", chunk("strh", strh) + chunk("strf", strf)));

    QByteArray movi, idx;
    // Index offsets count from the type word, so the first frame's chunk sits at 4. Each chunk
    // takes 8 header bytes plus its data: after a 700-byte frame the next offset is 712.
    uint32_t offset = 4;  // from the "movi" type
    for (const auto& j : jpegs) {
        movi += chunk("00dc", j);
        idx += QByteArray("00dc", 4);
        u32(idx, 0x10);
        u32(idx, offset);
        u32(idx, uint32_t(j.size()));
        offset += 8 + uint32_t(j.size());
    }
    QByteArray riff = QByteArray("AVI ", 4) + hdrl + list("movi", movi) + chunk("idx1", idx);
    out = chunk("RIFF", riff);
    std::ofstream(path, std::ios::binary).write(out.constData(), out.size());
}

// Solid red, so a pixel's red channel tells how much of the image shows.
void writeImage(const fs::path& path, int w, int h, const char* format = "PNG") {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::red);
    img.save(QString::fromStdString(path.string()), format);
}

TEST(BackgroundHost, ImagesCoverTheViewCentred) {
    struct Case {
        QSizeF bounds, image;
        QRectF rect;
    };
    // The larger of the two side ratios sets the scale, and the overflow is split evenly. For
    // 100x300 in 400x300 that is max(4, 1) = 4, giving 400x1200 at y = (300 - 1200) / 2 = -450. An
    // image with no width gives an empty rectangle.
    for (const auto& c : {Case{{400, 300}, {800, 300}, {-200, 0, 800, 300}},   // wider: overflows left and right
                          Case{{400, 300}, {100, 300}, {0, -450, 400, 1200}},  // taller: overflows top and bottom
                          Case{{400, 300}, {40, 30}, {0, 0, 400, 300}},
                          Case{{400, 300}, {0, 30}, {}}})
        EXPECT_EQ(BackgroundHostView::coverRect(c.bounds, c.image), c.rect) << c.image.width() << "x" << c.image.height();
}

class BackgroundHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Qt needs its application object before any window is created.
        testing::shellApp();
        dir = testing::makeTempDir("background");
        view = std::make_unique<QQuickView>();
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->resize(400, 300);
        host = new BackgroundHostView(view->contentItem());
        host->setSize(QSizeF(400, 300));
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        view->requestActivate();
        // Emitted by hand, so listeners hear of an active application whether or not the platform
        // gave the window focus.
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    }
    fs::path dir;
    std::unique_ptr<QQuickView> view;
    BackgroundHostView* host = nullptr;
};

TEST_F(BackgroundHostTest, TheSameFileIsNeverReloadedAndDimOnlyTouchesTheScrim) {
    writeImage(dir / "wide.png", 800, 300);
    host->configure((dir / "wide.png").string(), BackgroundMedia::image);
    EXPECT_EQ(host->currentKey(), (dir / "wide.png").string() + "#image");
    EXPECT_EQ(host->imageRect(), QRectF(-200, 0, 800, 300));
    host->setScrimColor(Qt::blue);
    host->setDim(0.8);
    host->configure((dir / "wide.png").string(), BackgroundMedia::image);
    // Still one load after a scrim colour, a dim and a repeated configure with the same key.
    EXPECT_EQ(host->loads(), 1);

    // Drawn: the image under a mostly blue scrim.
    QImage shot = view->grabWindow();
    QColor pixel = shot.pixelColor(200, 150);
    // A plain blend of blue at 0.8 over red gives about 204 blue and 51 red, so both bounds leave
    // room for rounding.
    EXPECT_GT(pixel.blue(), 150);
    EXPECT_GT(pixel.red(), 30);  // the image still shows through
    if (const char* d = std::getenv("KESTRUNE_SCREENSHOTS")) shot.save(QString(d) + "/custom-background.png");

    // An unreadable image: an empty image view, no sizing, the scrim still drawn.
    testing::writeFile(dir / "broken.png", "not a png");
    host->configure((dir / "broken.png").string(), BackgroundMedia::image);
    EXPECT_TRUE(host->hasImageView());
    EXPECT_EQ(host->imageRect(), QRectF());
    QColor scrimOnly = view->grabWindow().pixelColor(200, 150);
    EXPECT_GT(scrimOnly.blue(), 200);
    EXPECT_LT(scrimOnly.red(), 80);
}

// With nothing to show the view paints nothing: a painted item keeps window-sized buffers.
TEST_F(BackgroundHostTest, PaintsOnlyWhileAMediumShows) {
    // Counts the paint calls and passes them on, so the same item can also be checked by its
    // pixels.
    struct Counting : BackgroundHostView {
        using BackgroundHostView::BackgroundHostView;
        int paints = 0;
        void paint(QPainter* painter) override {
            ++paints;
            BackgroundHostView::paint(painter);
        }
    };
    auto* counting = new Counting(view->contentItem());
    counting->setSize(QSizeF(400, 300));
    // Grabbing renders a frame before it returns, so the count can be read at once.
    view->grabWindow();
    EXPECT_EQ(counting->paints, 0);

    writeImage(dir / "still.png", 40, 30);
    counting->configure((dir / "still.png").string(), BackgroundMedia::image);
    EXPECT_GT(view->grabWindow().pixelColor(200, 150).red(), 200);
    EXPECT_GT(counting->paints, 0);

    // Hidden: no more painting.
    counting->setVisible(false);
    const int shown = counting->paints;
    // Asks for a repaint outright: the count must hold because the item is hidden, not because
    // nothing was requested.
    counting->update();
    view->grabWindow();
    EXPECT_EQ(counting->paints, shown);
}

TEST_F(BackgroundHostTest, AVideoLoopsSilentlyAndPlaysOnlyWhileSeen) {
    // Twenty frames at ten a second make a two-second loop, leaving time for the position
    // comparison below before playback wraps to zero.
    writeVideo(dir / "loop.avi", 20);
    writeImage(dir / "still.png", 40, 30);
    host->configure((dir / "loop.avi").string(), BackgroundMedia::video);
    // Borrowed from the host and valid only while the video stays configured; after the switch to
    // an image the test asks the host again.
    media::VideoLoop* player = host->player();
    ASSERT_NE(player, nullptr) << media::error();
    EXPECT_TRUE(player->loopsForever());
    EXPECT_FALSE(player->hasAudioOutput());
    ASSERT_TRUE(testing::pumpUntil([&] { return player->playing() && player->positionMs() > 0; }))
        << player->errorString().toStdString();

    // Same file, another dim: still the same player, not restarted.
    int64_t position = player->positionMs();
    host->setDim(0.2);
    host->configure((dir / "loop.avi").string(), BackgroundMedia::video);
    EXPECT_EQ(host->player(), player);
    // A restarted player would have fallen back towards zero.
    EXPECT_GE(player->positionMs(), position);

    // Another application in front pauses it; coming back resumes it.
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    // Checked without pumping, so the pause has to happen while the signal is being delivered;
    // hiding and showing the window may take effect later and are waited for.
    EXPECT_FALSE(player->playing());
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_TRUE(player->playing());
    // A hidden window pauses it too.
    view->hide();
    ASSERT_TRUE(testing::pumpUntil([&] { return !player->playing(); }));
    view->show();
    ASSERT_TRUE(testing::pumpUntil([&] { return player->playing(); }));

    // To an image: the player goes; back to the video: a new player from the start.
    host->configure((dir / "still.png").string(), BackgroundMedia::image);
    EXPECT_EQ(host->player(), nullptr);
    EXPECT_TRUE(host->hasImageView());
    host->configure((dir / "loop.avi").string(), BackgroundMedia::video);
    ASSERT_NE(host->player(), nullptr);
    EXPECT_FALSE(host->hasImageView());
    // Under 200 ms is within the first two frames, so the new player did not take up the old
    // position.
    EXPECT_LT(host->player()->positionMs(), 200);
}

}  // namespace
}  // namespace kestrune
