#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Platform/SceneBackend.h"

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

}  // namespace
}  // namespace kestrune::platform
