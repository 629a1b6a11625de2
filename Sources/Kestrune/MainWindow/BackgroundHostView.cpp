/*
 * Paints the custom background, a still image, an animated image or video frames, scaled to cover
 * the item and dimmed by a scrim. Theme changes arrive through followPreferences, which hands the
 * path and kind to configure and the dim to setDim. A change of medium emits mediaChanged, and
 * syncContents then decides whether the item has contents to paint at all. Application state,
 * window events and scene changes all meet in playIfVisible, which alone starts the video.
 */
#include "MainWindow/BackgroundHostView.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMovie>
#include <QPainter>
#include <QQuickWindow>
#include <algorithm>

#include "DesignSystem/ThemeModel.h"
#include "MainWindow/WindowModel.h"

namespace kestrune {

BackgroundHostView::BackgroundHostView(QQuickItem* parent) : QQuickPaintedItem(parent) {
    // Contents only while a medium shows: a painted item keeps two window-sized buffers while it
    // has contents, hidden or not.
    setFlag(ItemHasContents, false);
    connect(this, &BackgroundHostView::mediaChanged, this, &BackgroundHostView::syncContents);
    // The covering picture may be larger than the item; clipping keeps the overhang from being
    // drawn outside it.
    setClip(true);
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        // The else branch is also taken when the application is inactive and there is no player;
        // playIfVisible then returns at once.
        if (state != Qt::ApplicationActive && player_) player_->pause();
        else playIfVisible();
    });
}

BackgroundHostView::~BackgroundHostView() { teardown(); }

WindowModel* BackgroundHostView::windowModel() const { return window_; }

void BackgroundHostView::setWindowModel(WindowModel* window) {
    if (window_ == window) return;
    // Drops the connection to the previous window's theme, so that its changes no longer reach
    // this item.
    disconnect(preferences_);
    window_ = window;
    if (window_)
        preferences_ = connect(&window_->theme(), &ThemeModel::changed, this, [this](ThemeModel::Property p) {
            using P = ThemeModel::Property;
            if (p == P::backgroundMode || p == P::customBackgroundFile || p == P::customBackgroundDim) followPreferences();
        });
    // Runs for a null window too, which resolves to no background and so clears the medium shown.
    followPreferences();
    Q_EMIT windowModelChanged();
}

void BackgroundHostView::followPreferences() {
    auto resolved = window_ ? window_->theme().activeCustomBackground() : std::nullopt;
    if (!resolved) {
        if (currentKey_) {
            teardownMedia();
            // The key has to go with the medium: were it kept, choosing the same file again would
            // stop at the early return in configure and show nothing.
            currentKey_.reset();
            update();
            Q_EMIT mediaChanged();
        }
        return;
    }
    configure(resolved->url.string(), resolved->media);
    setDim(resolved->dim);
}

void BackgroundHostView::configure(const std::string& path, BackgroundMedia media) {
    std::string key = path + "#" + std::string(rawValue(media));
    // A change of dim alone also comes through here with the same path and kind; returning keeps a
    // running video or animation from starting over.
    if (currentKey_ == key) return;
    currentKey_ = key;
    teardownMedia();
    ++loads_;
    if (media == BackgroundMedia::video) {
        // An item made with its parent never hears of the window it starts in.
        watchWindow(window());
        // Without a backend there is no player, and the key stays set, so the same video is not
        // tried again until the key changes or is cleared.
        if (auto* backend = kestrune::media::backend()) {
            player_.reset(backend->openVideo(QString::fromStdString(path), [this](const QImage& frame) {
                videoFrame_ = frame;
                update();
            }));
        }
        // Opening does not imply playing: a video configured while the window is hidden is paused
        // until a later event finds it visible.
        playIfVisible();
    } else {
        imageLoaded_ = true;
        if (media == BackgroundMedia::gif) {
            movie_ = std::make_unique<QMovie>(QString::fromStdString(path));
            connect(movie_.get(), &QMovie::frameChanged, this, [this] { update(); });
            if (movie_->isValid()) movie_->start();
        } else {
            image_.load(QString::fromStdString(path));  // an unreadable file leaves it empty
        }
    }
    update();
    Q_EMIT mediaChanged();
}

void BackgroundHostView::setDim(double dim) {
    if (dim == dim_) return;
    // Stored as given; paint limits it to the range 0 to 1.
    dim_ = dim;
    update();
    Q_EMIT scrimChanged();
}

void BackgroundHostView::setScrimColor(const QColor& color) {
    if (color == scrimColor_) return;
    scrimColor_ = color;
    update();
    Q_EMIT scrimChanged();
}

// Leaves currentKey_ alone, so the callers that swap or drop the medium set or clear it
// themselves. The player goes before its last frame is cleared, because its callback writes
// videoFrame_.
void BackgroundHostView::teardownMedia() {
    imageLoaded_ = false;
    image_ = QImage();
    movie_.reset();
    player_.reset();
    videoFrame_ = QImage();
}

void BackgroundHostView::teardown() {
    teardownMedia();
    // The filter is taken off the window here because the window may outlive this item.
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
    watchedWindow_ = nullptr;
    update();
}

// Playing needs an active application and a window that is visible, exposed and not minimized; if
// one of these fails, the video is paused. An animated image is not affected.
void BackgroundHostView::playIfVisible() {
    if (!player_) return;
    QQuickWindow* w = window();
    bool visible = qGuiApp->applicationState() == Qt::ApplicationActive && w && w->isVisible() && w->isExposed() &&
                   w->visibility() != QWindow::Minimized;
    if (visible) player_->play();
    else player_->pause();
}

void BackgroundHostView::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickPaintedItem::itemChange(change, value);
    if (change == ItemVisibleHasChanged) syncContents();
    if (change != ItemSceneChange) return;
    // The window is null when the item leaves its scene, which takes the filter off the old
    // window.
    watchWindow(value.window);
    playIfVisible();
}

void BackgroundHostView::watchWindow(QQuickWindow* window) {
    // At most one window is watched, and asking for the same one again changes nothing.
    if (watchedWindow_ == window) return;
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
    watchedWindow_ = window;
    if (watchedWindow_) watchedWindow_->installEventFilter(this);
}

bool BackgroundHostView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == watchedWindow_) {
        switch (event->type()) {
        case QEvent::Expose:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::WindowStateChange:
            // After the window has taken the change in.
            QMetaObject::invokeMethod(this, [this] { playIfVisible(); }, Qt::QueuedConnection);
            break;
        default: break;
        }
    }
    // The event is only observed; the base class decides whether it goes on to the window.
    return QQuickPaintedItem::eventFilter(watched, event);
}

QImage BackgroundHostView::currentFrame() const {
    // A player wins even before its first frame, when the result is a null image and only the
    // scrim can be drawn.
    if (player_) return videoFrame_;
    if (movie_) return movie_->currentImage();
    return image_;
}

// The larger of the two ratios fills both directions. Bounds of 800 by 600 and an image of 400 by
// 400 give ratios 2 and 1.5, so the image becomes 800 by 800 at (0, -100), losing 100 at top and
// bottom. The check for empty sizes prevents a division by zero.
QRectF BackgroundHostView::coverRect(const QSizeF& bounds, const QSizeF& imageSize) {
    if (imageSize.width() <= 0 || imageSize.height() <= 0) return {};
    double scale = std::max(bounds.width() / imageSize.width(), bounds.height() / imageSize.height());
    QSizeF size = imageSize * scale;
    return QRectF(QPointF((bounds.width() - size.width()) / 2, (bounds.height() - size.height()) / 2), size);
}

QRectF BackgroundHostView::imageRect() const {
    QImage frame = currentFrame();
    if (frame.isNull()) return {};
    return coverRect(size(), frame.size());
}

void BackgroundHostView::syncContents() {
    const bool want = present() && isVisible();
    if (want == bool(flags() & ItemHasContents)) return;
    // Without contents the scene graph drops the item's node and its buffers.
    setFlag(ItemHasContents, want);
    // Gaining contents does not by itself mark the item for painting, so a first paint is asked
    // for.
    if (want) update();
}

void BackgroundHostView::paint(QPainter* painter) {
    if (!present()) return;
    QImage frame = currentFrame();
    if (!frame.isNull()) {
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawImage(coverRect(size(), frame.size()), frame);
    }
    QColor scrim = scrimColor_;
    // The dim scales the colour's own opacity: dim 0.5 with alpha 0.8 paints at 0.4, and a dim of
    // 1.4 counts as 1.
    scrim.setAlphaF(float(std::clamp(dim_, 0.0, 1.0) * scrimColor_.alphaF()));
    painter->fillRect(QRectF(QPointF(0, 0), size()), scrim);
}

}  // namespace kestrune
