#pragma once
// The custom window background: a still image, an animated image or a muted video looping for
// ever, scaled to cover the view, under a scrim of one colour. The same file of the same kind is
// never reloaded (a video keeps its place); a video plays only while the application is active
// and the window is shown and exposed, so it is not decoded while nobody can see it.
#include <QColor>
#include <QImage>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QRectF>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>
#include <string>

#include "Platform/MediaBackend.h"
#include "Themes/Background.h"

class QMovie;
class QQuickWindow;
class QWindow;

namespace kestrune {

class WindowModel;

class BackgroundHostView : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("MainWindow/WindowModel.h")
    // The window whose preferences name the background; it follows their changes.
    Q_PROPERTY(kestrune::WindowModel* windowModel READ windowModel WRITE setWindowModel NOTIFY windowModelChanged)
    Q_PROPERTY(QColor scrimColor READ scrimColor WRITE setScrimColor NOTIFY scrimChanged)
    Q_PROPERTY(bool present READ present NOTIFY mediaChanged)
public:
    explicit BackgroundHostView(QQuickItem* parent = nullptr);
    ~BackgroundHostView() override;

    WindowModel* windowModel() const;
    void setWindowModel(WindowModel* window);

    // Loads the file unless the same file of the same kind is loaded already.
    void configure(const std::string& path, BackgroundMedia media);
    void setDim(double dim);
    double dim() const { return dim_; }
    QColor scrimColor() const { return scrimColor_; }
    void setScrimColor(const QColor& color);
    // Unloads the medium and stops following the window (when the view goes).
    void teardown();

    // What is loaded: "<path>#image|gif|video", or none before the first configuration.
    const std::optional<std::string>& currentKey() const { return currentKey_; }
    bool present() const { return currentKey_.has_value(); }
    bool hasImageView() const { return imageLoaded_; }
    // The video playing, if any (null too when sound and video are unavailable).
    media::VideoLoop* player() const { return player_.get(); }
    // Where the image is drawn: covering the view, centred, possibly past its edges; empty when
    // there is no readable image.
    QRectF imageRect() const;
    // How many times a medium was loaded.
    int loads() const { return loads_; }

    // The rectangle of `imageSize` scaled to cover `bounds`, centred.
    static QRectF coverRect(const QSizeF& bounds, const QSizeF& imageSize);

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void windowModelChanged();
    void scrimChanged();
    void mediaChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void followPreferences();
    void syncContents();
    void watchWindow(QQuickWindow* window);
    void teardownMedia();
    void playIfVisible();
    QImage currentFrame() const;

    QPointer<WindowModel> window_;
    QMetaObject::Connection preferences_;
    std::optional<std::string> currentKey_;
    double dim_ = 0;
    QColor scrimColor_ = Qt::black;
    bool imageLoaded_ = false;
    QImage image_;
    std::unique_ptr<QMovie> movie_;
    media::VideoPtr player_;
    QImage videoFrame_;
    QPointer<QWindow> watchedWindow_;
    int loads_ = 0;
};

}  // namespace kestrune
