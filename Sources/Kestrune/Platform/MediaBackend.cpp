#include "Platform/MediaBackend.h"

#include <filesystem>
#include <mutex>

#include "Support/SharedLibrary.h"
#include "Support/Log.h"
#include "Support/Paths.h"

namespace kestrune::media {
namespace {

struct Loaded {
    Backend* backend = nullptr;
    std::string error;
};

const Loaded& loaded() {
    static Loaded state;
    static std::once_flag once;
    std::call_once(once, [] {
        // Beside the programs; a build's tests, which run from another folder of it, take the
        // build's own when there is none beside them.
        std::string path = (paths::executableDirectory() / "libkestrune-media.so").string();
        std::error_code ec;
        if (!std::filesystem::exists(path, ec) && std::filesystem::exists(KESTRUNE_MEDIA_BUILD_PATH, ec))
            path = KESTRUNE_MEDIA_BUILD_PATH;
        static SharedLibrary library{path.c_str()};
        if (auto* entry = library.function<decltype(kestrune_media_backend)>("kestrune_media_backend"))
            state.backend = entry();
        if (!state.backend) {
            state.error = "sound and video are unavailable: " +
                          (library.error().empty() ? std::string("the media library has no backend") : library.error());
            log::info("Media", state.error);
        }
    });
    return state;
}

}  // namespace

Backend* backend() { return loaded().backend; }
const std::string& error() { return loaded().error; }

}  // namespace kestrune::media
