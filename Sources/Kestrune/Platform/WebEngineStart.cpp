#include "Platform/WebEngineStart.h"

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QQuickWindow>
#include <QtGlobal>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>
#include <unistd.h>
#include <utility>

// The share context hooks of Qt GUI and the engine's own set-up, as Qt's web engine modules
// declare them for each other.
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();
QT_END_NAMESPACE
namespace QtWebEngineCore {
Q_DECL_IMPORT void initialize();
}

namespace kestrune::platform {

namespace {
bool& webEngineStartedFlag() {
    static bool value = false;
    return value;
}
// Never created: it only tells the engine's library that a share context exists.
QOpenGLContext*& webEngineStandIn() {
    static QOpenGLContext* context = nullptr;
    return context;
}
}  // namespace

void prepareWebEngine(bool softwareScene) {
    if (!softwareScene) {
        ensureWebEngine();
        return;
    }
    // Merely linked, the engine's library makes an OpenGL share context as the application
    // starts (loading the driver, for a software rasteriser its compiler too) unless one is
    // there. The software scene graph never uses it; a stand-in keeps it from being made.
    if (!webEngineStandIn() && !qt_gl_global_share_context()) {
        webEngineStandIn() = new QOpenGLContext;
        qt_gl_set_global_share_context(webEngineStandIn());
    }
}

void ensureWebEngine() {
    if (webEngineStartedFlag()) return;
    webEngineStartedFlag() = true;
    // The engine's sandbox refuses to start as root; an unprivileged user keeps it.
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (!QCoreApplication::instance()) {
        QtWebEngineQuick::initialize();
        return;
    }
    // Started late, the engine gets the share context it would have made at start, and the
    // windows to come keep the scene graph the start chose.
    if (webEngineStandIn() && qt_gl_global_share_context() == webEngineStandIn()) qt_gl_set_global_share_context(nullptr);
    delete std::exchange(webEngineStandIn(), nullptr);
    const auto api = QQuickWindow::graphicsApi();
    QtWebEngineCore::initialize();
    if (QQuickWindow::graphicsApi() != api) QQuickWindow::setGraphicsApi(api);
}

bool webEngineStarted() { return webEngineStartedFlag(); }

}  // namespace kestrune::platform
