#pragma once
// Which Qt Quick scene graph the application draws with. Where OpenGL is only a rasteriser on the
// CPU (llvmpipe, softpipe: a virtual display, a machine without a GPU driver), Qt Quick's own
// software renderer draws the same views in a fraction of the time, since it repaints only what
// changed and uploads no textures. A backend the user chose is always kept.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::platform {

// True for the renderer names (GL_RENDERER) of OpenGL implementations that draw on the CPU.
bool isSoftwareRasteriser(std::string_view glRenderer);

struct SceneBackendChoice {
    bool software = false;  // use Qt Quick's software renderer
    // Updates are drawn as soon as they are asked for, not after the platform's idle wait: the
    // software renderer draws on the GUI thread, and the wait only delays a typed key's echo.
    bool drawUpdatesAtOnce = false;
};

// `userBackend`: what the user set (QT_QUICK_BACKEND or QSG_RHI_BACKEND), if anything;
// `glRenderer`: the OpenGL renderer's name, nullopt when OpenGL could not be started;
// `userIdleTime`: whether the user set the platform's update idle time.
SceneBackendChoice chooseSceneBackend(const std::optional<std::string>& userBackend,
                                      const std::optional<std::string>& glRenderer, bool userIdleTime);

// Asking OpenGL its renderer's name makes a context, which loads the driver (for a software
// rasteriser, its whole compiler): a start avoids it wherever something else tells.
// `gpuDevice`: whether the machine has a GPU device node; without one OpenGL draws on the CPU.
// `cachedRenderer`: the name an earlier start read under the same conditions.
// Nothing when only OpenGL itself can tell.
std::optional<SceneBackendChoice> chooseWithoutOpenGL(const std::optional<std::string>& userBackend, bool userIdleTime,
                                                      bool gpuDevice, const std::optional<std::string>& cachedRenderer);

// A DRM node in dev/dri, or NVIDIA's control device.
bool hasGPUDevice(const std::filesystem::path& devFolder = "/dev");

// The renderer's name kept in `file` under `key` (what the name depends on: this boot, the
// display, the GPU devices); nothing when the file is missing, unreadable or for another key.
std::optional<std::string> cachedRenderer(const std::filesystem::path& file, const std::string& key);
void storeRenderer(const std::filesystem::path& file, const std::string& key, const std::string& renderer);
std::string rendererCacheKey(const std::filesystem::path& devFolder = "/dev");

// Before the QGuiApplication exists: the choice, applied, when it needs no OpenGL context.
std::optional<SceneBackendChoice> applySceneBackendEarly();

// Reads the environment, asks OpenGL for its renderer when the choice depends on it (keeping the
// answer in the instance root for the next start), and applies the choice. Call once the
// QGuiApplication exists and before any Qt Quick window is made. Returns the choice applied.
SceneBackendChoice applySceneBackend();

}  // namespace kestrune::platform
