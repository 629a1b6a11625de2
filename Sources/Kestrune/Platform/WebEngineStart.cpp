#include "Platform/WebEngineStart.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QQuickWindow>
#include <QtGlobal>
#include <dlfcn.h>
#include <string>
#include <unistd.h>
#include <utility>

#include "Support/Log.h"

namespace kestrune::platform {

namespace {
bool& webEngineStartedFlag() {
    static bool value = false;
    return value;
}

// The engine's libraries are opened with the first web view, never linked: linked, every start
// paid for loading and relocating their 150 MiB, and most sessions show no page at all. Opened
// global, so the QML module `QtWebEngine` that the web views import binds to the same copy.
void* webEngineLibrary() {
    static void* handle = [] {
        const std::string name = "libQt6WebEngineQuick.so.6";
        // Qt's own folder first: the engine must be the one built with the Qt this process runs.
        const std::string beside = QLibraryInfo::path(QLibraryInfo::LibrariesPath).toStdString() + "/" + name;
        void* h = ::dlopen(beside.c_str(), RTLD_NOW | RTLD_GLOBAL);
        if (!h) h = ::dlopen(name.c_str(), RTLD_NOW | RTLD_GLOBAL);
        if (!h) log::error("WebEngineStart", std::string("cannot open the web engine: ") + ::dlerror());
        return h;
    }();
    return handle;
}

// One of the engine's set-up functions (`void f()`), by its exported name.
void callEngine(const char* symbol) {
    void* library = webEngineLibrary();
    if (!library) return;
    auto* function = reinterpret_cast<void (*)()>(::dlsym(library, symbol));
    if (!function) {
        log::error("WebEngineStart", std::string("the web engine has no ") + symbol);
        return;
    }
    function();
}

// QtWebEngineQuick::initialize() and QtWebEngineCore::initialize().
constexpr const char* quickInitialize = "_ZN16QtWebEngineQuick10initializeEv";
constexpr const char* coreInitialize = "_ZN15QtWebEngineCore10initializeEv";
}  // namespace

void prepareWebEngine(bool softwareScene) {
    if (!softwareScene) ensureWebEngine();
    // The software scene graph never shares a context with a web view: the engine waits for the
    // first one.
}

void ensureWebEngine() {
    if (webEngineStartedFlag()) return;
    webEngineStartedFlag() = true;
    // The engine's sandbox refuses to start as root; an unprivileged user keeps it.
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (!QCoreApplication::instance()) {
        callEngine(quickInitialize);
        return;
    }
    // Started late, the engine makes the share context it would have made at start, and the
    // windows to come keep the scene graph the start chose. The attribute is the one the engine
    // sets itself; set before it opens, it tells the engine that the late start is meant.
    const auto api = QQuickWindow::graphicsApi();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    callEngine(coreInitialize);
    if (QQuickWindow::graphicsApi() != api) QQuickWindow::setGraphicsApi(api);
}

bool webEngineStarted() { return webEngineStartedFlag(); }

}  // namespace kestrune::platform
