#include "Screenshots/ShotRenderer.h"

#include "DesignSystem/ThemedPalette.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QBuffer>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickRenderControl>
#include <QQuickRenderTarget>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "DesignSystem/ThemeModel.h"
#include "DesignSystem/ThemeRendering.h"
#include "DesignSystem/ThemeSingleton.h"

namespace kestrune::UIPolishScreenshot {

namespace {

void shotFailure(const std::string& line) {
    std::fprintf(stderr, "screenshot-ui: %s\n", line.c_str());
    std::fflush(stderr);
}

// Ten passes of at most 0.05 s: timers, queued work and animations the scene started run then.
// A frame is drawn after each pass so that what the views changed is laid out and painted.
void settle(QQuickRenderControl& control) {
    for (int pass = 0; pass < 10; ++pass) {
        QDeadlineTimer until(50);
        while (!until.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, int(std::max<qint64>(1, until.remainingTime())));
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        control.polishItems();
        control.beginFrame();
        control.sync();
        control.render();
        control.endFrame();
    }
}

void settleShown() {
    for (int pass = 0; pass < 10; ++pass) {
        QDeadlineTimer until(50);
        while (!until.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, int(std::max<qint64>(1, until.remainingTime())));
    }
}

// The controls' colours from the theme through the one path the application's windows take,
// so a shot shows what the live window shows.
void shotPalette(QQuickWindow& window, const ThemeModel& model) { ThemedPalette::applyTo(&window, model.theme()); }

}  // namespace

QQmlEngine& engine() {
    static QQmlEngine* e = new QQmlEngine(qApp);
    return *e;
}

std::unique_ptr<QQuickItem> makeView(const QString& file, const QVariantMap& properties) {
    QQmlComponent component(&engine(), QUrl("qrc:/Kestrune/" + file));
    if (!component.isReady()) {
        shotFailure("could not load " + file.toStdString() + ": " + component.errorString().trimmed().toStdString());
        return nullptr;
    }
    QObject* object = component.createWithInitialProperties(properties);
    auto* item = qobject_cast<QQuickItem*>(object);
    if (!item) {
        delete object;
        shotFailure("could not make " + file.toStdString() + ": " + component.errorString().trimmed().toStdString());
        return nullptr;
    }
    QQmlEngine::setObjectOwnership(item, QQmlEngine::CppOwnership);
    return std::unique_ptr<QQuickItem>(item);
}

bool render(std::unique_ptr<QQuickItem> scene, ThemeModel& model, QSizeF size, const std::string& path,
            ColorScheme scheme) {
    if (!scene) {
        shotFailure("could not create bitmap rep for " + path);
        return false;
    }
    // The views read the model's own theme; the colour scheme only says which one the scene prefers.
    ThemeSingleton::of(engine())->setModel(&model);
    QImage image;
    {
        // The render control drives the window without showing it. On the software renderer
        // (the one this mode selects) it needs no graphics device: it is never initialised and
        // paints straight into `image`. On a hardware API, initialising it can fail where no GPU
        // context can be made; the shot is then taken from a plain window shown on the platform's
        // (usually offscreen) surface instead, with the same settle passes.
        QQuickRenderControl control;
        std::unique_ptr<QQuickWindow> window = std::make_unique<QQuickWindow>(&control);
        const bool software = window->rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
        const bool controlled = software || control.initialize();
        if (!controlled) window = std::make_unique<QQuickWindow>();
        const QSize pixels(qRound(size.width()), qRound(size.height()));
        window->setColor(scheme == ColorScheme::dark ? QColor(20, 22, 29) : QColor(245, 246, 248));
        window->setGeometry(0, 0, pixels.width(), pixels.height());
        window->contentItem()->setSize(size);
        shotPalette(*window, model);
        scene->setParentItem(window->contentItem());
        scene->setSize(size);
        if (software) {
            image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            window->setRenderTarget(QQuickRenderTarget::fromPaintDevice(&image));
            settle(control);
        } else if (controlled) {
            settle(control);
            image = window->grabWindow();
        } else {
            window->show();
            settleShown();
            image = window->grabWindow();
        }
        // The scene goes before its window, so no view outlives the items it draws in.
        scene.reset();
    }
    if (image.isNull()) {
        shotFailure("could not create bitmap rep for " + path);
        return false;
    }
    QByteArray png;
    {
        QImage flat = image.convertToFormat(QImage::Format_ARGB32);
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!flat.save(&buffer, "PNG") || png.isEmpty()) {
            shotFailure("PNG encode failed for " + path);
            return false;
        }
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        shotFailure("write failed for " + path + ": " + std::strerror(errno));
        return false;
    }
    bool written = std::fwrite(png.constData(), 1, size_t(png.size()), file) == size_t(png.size());
    int savedErrno = errno;
    if (std::fclose(file) != 0 && written) {
        written = false;
        savedErrno = errno;
    }
    if (!written) {
        shotFailure("write failed for " + path + ": " + std::strerror(savedErrno));
        return false;
    }
    std::printf("screenshot-ui: wrote %s\n", path.c_str());
    std::fflush(stdout);
    return true;
}

std::string joined(const std::string& folder, const std::string& name) {
    std::string out = folder;
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    if (!out.empty() && out.back() != '/') out += '/';
    return out + name;
}

}  // namespace kestrune::UIPolishScreenshot
