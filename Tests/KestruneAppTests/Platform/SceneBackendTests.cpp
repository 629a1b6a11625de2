/*
 * Covers how the rendering backend is chosen: from the user's setting, the OpenGL renderer name,
 * the presence of a GPU device and a renderer name cached earlier. The choice functions take these
 * as arguments, so tables of made-up machines can exercise them without the hardware. Device
 * lookup and the cache work on paths passed in, which lets temporary directories stand in for the
 * device tree and the cache's location.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Platform/SceneBackend.h"
#include "TestSupport.h"

namespace kestrune::platform {
namespace {

TEST(SceneBackend, SoftwareRasterisersAreToldFromGPUsByTheirRendererName) {
    struct Case {
        const char* renderer;
        bool software;
    };
    const Case cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"Mesa DRI swrast", true},
        {"Apple Software Renderer", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        // A GPU driver built with LLVM is no software rasteriser.
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
        {"NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isSoftwareRasteriser(c.renderer), c.software) << c.renderer;
}

TEST(SceneBackend, TheSoftwareRendererIsPickedOnlyForASoftwareRasteriserTheUserDidNotOverride) {
    struct Case {
        const char* name;
        std::optional<std::string> user;
        std::optional<std::string> renderer;
        bool userIdleTime;
        // The two results vary separately. A user who asked for software gets `software` false,
        // since nothing is picked over their setting, yet updates are still drawn at once. A
        // user's own idle time on llvmpipe leaves `software` true but turns drawing at once off.
        bool software, atOnce;
    };
    const Case cases[] = {
        {"llvmpipe", std::nullopt, "llvmpipe (LLVM 15.0.6, 256 bits)", false, true, true},
        {"a GPU", std::nullopt, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false, false, false},
        {"OpenGL did not start: Qt decides", std::nullopt, std::nullopt, false, false, false},
        {"the user asked for OpenGL", std::string("opengl"), "llvmpipe (LLVM 15.0.6, 256 bits)", false, false, false},
        {"the user asked for software", std::string("software"), std::nullopt, false, false, true},
        {"an empty setting is no choice", std::string(""), "softpipe", false, true, true},
        {"the user's idle time is kept", std::nullopt, "llvmpipe (LLVM 15.0.6, 256 bits)", true, true, false},
    };
    for (const auto& c : cases) {
        SceneBackendChoice choice = chooseSceneBackend(c.user, c.renderer, c.userIdleTime);
        EXPECT_EQ(choice.software, c.software) << c.name;
        EXPECT_EQ(choice.drawUpdatesAtOnce, c.atOnce) << c.name;
    }
}

TEST(SceneBackend, AStartTellsTheRendererWithoutOpenGLWhereItCan) {
    struct Case {
        const char* name;
        std::optional<std::string> user;
        bool gpuDevice;
        std::optional<std::string> cached;
        // `decided` says whether a choice comes back at all; `software` is checked only when one
        // does. With a GPU device present the cached name decides, so a cached llvmpipe gives
        // software there too.
        bool decided, software;
    };
    const Case cases[] = {
        {"the user's choice", std::string("opengl"), false, std::nullopt, true, false},
        {"no GPU device: a software rasteriser", std::nullopt, false, std::nullopt, true, true},
        {"a GPU with a cached name", std::nullopt, true, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", true, false},
        {"llvmpipe cached beside a device", std::nullopt, true, "llvmpipe (LLVM 15.0.6, 256 bits)", true, true},
        {"a GPU device and nothing cached: only OpenGL can tell", std::nullopt, true, std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        auto choice = chooseWithoutOpenGL(c.user, false, c.gpuDevice, c.cached);
        ASSERT_EQ(choice.has_value(), c.decided) << c.name;
        if (choice) {
            EXPECT_EQ(choice->software, c.software) << c.name;
        }
    }
}

TEST(SceneBackend, GPUDevicesAreDRMNodesOrNVIDIAsControlDevice) {
    auto dev = testing::makeTempDir("dev");
    EXPECT_FALSE(hasGPUDevice(dev));
    // This leaves a "dri" directory whose only entry is "by-path", so neither the directory nor
    // that entry may count as a device.
    testing::writeFile(dev / "dri" / "by-path" / "x", "");
    EXPECT_FALSE(hasGPUDevice(dev));
    // An ordinary file is enough here, so the lookup goes by name and not by device type.
    testing::writeFile(dev / "dri" / "renderD128", "");
    EXPECT_TRUE(hasGPUDevice(dev));
    // A fresh directory without "dri", so "nvidiactl" has to be enough by itself.
    auto nvidia = testing::makeTempDir("dev");
    testing::writeFile(nvidia / "nvidiactl", "");
    EXPECT_TRUE(hasGPUDevice(nvidia));
}

TEST(SceneBackend, TheCachedRendererHoldsOnlyForItsKey) {
    auto dir = testing::makeTempDir("renderer");
    auto file = dir / "gl-renderer";
    EXPECT_EQ(cachedRenderer(file, "k"), std::nullopt);
    storeRenderer(file, "boot-1;DISPLAY=:1;card0,", "Mesa Intel(R) UHD Graphics 620");
    EXPECT_EQ(cachedRenderer(file, "boot-1;DISPLAY=:1;card0,"), "Mesa Intel(R) UHD Graphics 620");
    // Only the boot part of the key differs, and the stored name is already refused.
    EXPECT_EQ(cachedRenderer(file, "boot-2;DISPLAY=:1;card0,"), std::nullopt);
    // The third text starts with the very key asked for but has an empty line after it, so a
    // matching key alone is not enough.
    for (const char* junk : {"", "only one line\n", "key\n\n", "\x01\x02"}) {
        testing::writeFile(file, junk);
        EXPECT_EQ(cachedRenderer(file, "key"), std::nullopt) << junk;
    }
    // The key changes with the devices, so a new GPU is asked afresh.
    auto dev = testing::makeTempDir("dev");
    std::string before = rendererCacheKey(dev);
    testing::writeFile(dev / "dri" / "card0", "");
    // Only "card0" was added between the two calls, so the difference has to come from the device
    // directory.
    EXPECT_NE(rendererCacheKey(dev), before);
    EXPECT_EQ(rendererCacheKey(dev).find('\n'), std::string::npos);
}

}  // namespace
}  // namespace kestrune::platform
