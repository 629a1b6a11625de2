#include "Platform/SceneBackend.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <algorithm>
#include <cctype>

namespace kestrune::platform {

namespace {

std::string lowered(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::optional<std::string> environment(const char* name) {
    if (!qEnvironmentVariableIsSet(name)) return std::nullopt;
    return qEnvironmentVariable(name).toStdString();
}

// The renderer's name, from a throw-away context; nullopt when OpenGL does not start.
std::optional<std::string> probeGLRenderer() {
    QOpenGLContext context;
    if (!context.create()) return std::nullopt;
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface)) return std::nullopt;
    const auto* name = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    std::optional<std::string> renderer;
    if (name) renderer = std::string(name);
    context.doneCurrent();
    return renderer;
}

}  // namespace

bool isSoftwareRasteriser(std::string_view glRenderer) {
    const std::string name = lowered(glRenderer);
    for (const char* marker : {"llvmpipe", "softpipe", "swrast", "software rasterizer", "software renderer"})
        if (name.find(marker) != std::string::npos) return true;
    return false;
}

SceneBackendChoice chooseSceneBackend(const std::optional<std::string>& userBackend,
                                      const std::optional<std::string>& glRenderer, bool userIdleTime) {
    SceneBackendChoice choice;
    if (userBackend && !userBackend->empty()) {
        // Qt reads the user's choice itself; the idle wait goes only with the software renderer.
        std::string backend = lowered(*userBackend);
        choice.drawUpdatesAtOnce = !userIdleTime && (backend == "software" || backend == "sw");
        return choice;
    }
    choice.software = glRenderer && isSoftwareRasteriser(*glRenderer);
    choice.drawUpdatesAtOnce = choice.software && !userIdleTime;
    return choice;
}

SceneBackendChoice applySceneBackend() {
    std::optional<std::string> user = environment("QT_QUICK_BACKEND");
    if (!user) user = environment("QSG_RHI_BACKEND");
    const bool userIdleTime = qEnvironmentVariableIsSet("QT_QPA_UPDATE_IDLE_TIME");
    // Without a choice of the user's, OpenGL is asked what it is.
    std::optional<std::string> renderer = user ? std::nullopt : probeGLRenderer();
    SceneBackendChoice choice = chooseSceneBackend(user, renderer, userIdleTime);
    if (choice.software) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    if (choice.drawUpdatesAtOnce) qputenv("QT_QPA_UPDATE_IDLE_TIME", "0");
    return choice;
}

}  // namespace kestrune::platform
