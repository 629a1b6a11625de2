/*
 * Decides whether Qt Quick draws with its software renderer and applies that through Qt's graphics
 * API setting and an environment variable. chooseSceneBackend() and chooseWithoutOpenGL() work on
 * their arguments alone; the two apply functions gather the facts from the environment, the device
 * folder and a cache file. applySceneBackendEarly() runs first and remembers its result.
 * applySceneBackend() reuses it, and only when nothing was settled does it start OpenGL, store the
 * renderer's name and decide from that.
 */
#include "Platform/SceneBackend.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "Support/AppPaths.h"
#include "Support/AtomicFile.h"

namespace kestrune::platform {

namespace {

std::string lowered(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// A variable that is set but empty gives an empty string, not nullopt; callers treat the two
// differently.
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
    // The string belongs to the context, so it is copied before the context is released.
    const auto* name = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    std::optional<std::string> renderer;
    if (name) renderer = std::string(name);
    context.doneCurrent();
    return renderer;
}

}  // namespace

bool isSoftwareRasteriser(std::string_view glRenderer) {
    const std::string name = lowered(glRenderer);
    // The markers are in lower case to match the lowered name, and are searched for anywhere in it
    // because drivers add details: "llvmpipe (LLVM, 256 bits)" matches the first one.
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
        // `software` stays false even for "software", so applySceneChoice() leaves the graphics
        // API to Qt.
        choice.drawUpdatesAtOnce = !userIdleTime && (backend == "software" || backend == "sw");
        return choice;
    }
    // A renderer that could not be read counts as not software, which leaves Qt's default in
    // place.
    choice.software = glRenderer && isSoftwareRasteriser(*glRenderer);
    choice.drawUpdatesAtOnce = choice.software && !userIdleTime;
    return choice;
}

std::optional<SceneBackendChoice> chooseWithoutOpenGL(const std::optional<std::string>& userBackend, bool userIdleTime,
                                                      bool gpuDevice, const std::optional<std::string>& cachedRenderer) {
    // A variable set to nothing also ends here: with no renderer name to go by, both flags stay
    // false and no probe follows.
    if (userBackend) return chooseSceneBackend(userBackend, std::nullopt, userIdleTime);
    if (!gpuDevice) {
        SceneBackendChoice choice;
        choice.software = true;
        choice.drawUpdatesAtOnce = !userIdleTime;
        return choice;
    }
    if (cachedRenderer) return chooseSceneBackend(std::nullopt, cachedRenderer, userIdleTime);
    return std::nullopt;
}

bool hasGPUDevice(const std::filesystem::path& devFolder) {
    std::error_code ec;
    // NVIDIA's own driver may serve OpenGL without a DRM node.
    if (std::filesystem::exists(devFolder / "nvidiactl", ec)) return true;
    // With the error code, a missing dri folder gives an empty range instead of an exception.
    // "card0" and "renderD128" count as devices, "by-path" does not.
    for (const auto& entry : std::filesystem::directory_iterator(devFolder / "dri", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("card", 0) == 0 || name.rfind("renderD", 0) == 0) return true;
    }
    return false;
}

std::optional<std::string> cachedRenderer(const std::filesystem::path& file, const std::string& key) {
    auto text = files::read(file);
    if (!text) return std::nullopt;
    std::istringstream lines(*text);
    std::string storedKey, renderer;
    // The file holds two lines, the key and then the name; a file cut short counts as no cache.
    if (!std::getline(lines, storedKey) || !std::getline(lines, renderer)) return std::nullopt;
    if (storedKey != key || renderer.empty()) return std::nullopt;
    return renderer;
}

void storeRenderer(const std::filesystem::path& file, const std::string& key, const std::string& renderer) {
    // A line break in either value would shift the two lines that cachedRenderer() reads back, so
    // nothing is stored.
    if (key.find('\n') != std::string::npos || renderer.find('\n') != std::string::npos) return;
    (void)files::writeAtomically(file, key + "\n" + renderer + "\n");
}

std::string rendererCacheKey(const std::filesystem::path& devFolder) {
    std::string key;
    // The boot id differs after each boot, so a stored name is not used beyond the boot it was
    // read in.
    if (auto boot = files::read("/proc/sys/kernel/random/boot_id")) key += *boot;
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        key += std::string(name) + "=" + environment(name).value_or("") + ";";
    std::vector<std::string> devices;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(devFolder / "dri", ec))
        devices.push_back(entry.path().filename().string());
    // Directory order is not fixed; without sorting, the same devices could give different keys.
    std::sort(devices.begin(), devices.end());
    for (const auto& d : devices) key += d + ",";
    // The boot id is read with its line end, and storeRenderer() refuses a key that contains one.
    std::replace(key.begin(), key.end(), '\n', ' ');
    return key;
}

namespace {

// Empty until applySceneBackendEarly() settles on something; applySceneBackend() then returns that
// without applying it twice.
std::optional<SceneBackendChoice>& sceneEarlyChoice() {
    static std::optional<SceneBackendChoice> choice;
    return choice;
}

std::optional<std::string> sceneUserBackend() {
    std::optional<std::string> user = environment("QT_QUICK_BACKEND");
    if (!user) user = environment("QSG_RHI_BACKEND");
    return user;
}

std::filesystem::path sceneRendererCacheFile() { return AppPaths::instanceRoot() / "gl-renderer"; }

void applySceneChoice(const SceneBackendChoice& choice) {
    if (choice.software) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    if (choice.drawUpdatesAtOnce) qputenv("QT_QPA_UPDATE_IDLE_TIME", "0");
}

}  // namespace

std::optional<SceneBackendChoice> applySceneBackendEarly() {
    // Read before applySceneChoice() can set the same variable, which would then look like the
    // user's own.
    const bool userIdleTime = qEnvironmentVariableIsSet("QT_QPA_UPDATE_IDLE_TIME");
    auto user = sceneUserBackend();
    std::optional<std::string> cached;
    // With a user backend the device answer is never consulted, so the folder is not scanned.
    const bool device = user ? true : hasGPUDevice();
    if (!user && device) cached = cachedRenderer(sceneRendererCacheFile(), rendererCacheKey());
    sceneEarlyChoice() = chooseWithoutOpenGL(user, userIdleTime, device, cached);
    if (sceneEarlyChoice()) applySceneChoice(*sceneEarlyChoice());
    return sceneEarlyChoice();
}

SceneBackendChoice applySceneBackend() {
    if (sceneEarlyChoice()) return *sceneEarlyChoice();
    if (auto early = applySceneBackendEarly()) return *early;
    // Only OpenGL can tell: asked once, and kept for the next start.
    std::optional<std::string> renderer = probeGLRenderer();
    if (renderer) storeRenderer(sceneRendererCacheFile(), rendererCacheKey(), *renderer);
    // Reached only without a user backend and with nothing applied so far, so the idle time
    // variable still shows the user's own setting. A failed probe is not stored, and the next
    // start asks again.
    SceneBackendChoice choice = chooseSceneBackend(std::nullopt, renderer, qEnvironmentVariableIsSet("QT_QPA_UPDATE_IDLE_TIME"));
    applySceneChoice(choice);
    return choice;
}

}  // namespace kestrune::platform
