#pragma once
// What the built-in self-tests share: the application object they run under, the wait that
// turns the main loop in 0.05 s slices, the failure line and the scratch folder.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

namespace kestrune::SelfTestSupport {

// Creates the application object when the mode runs before any exists.
void ensureApplication();
// Runs the main loop in 0.05 s slices until the condition holds or the time is up; the last
// evaluation of the condition decides.
bool waitUntil(double seconds, const std::function<bool()>& condition);
// Runs the main loop for that long.
void runFor(double seconds);
// The last `count` characters (bytes of whole UTF-8 characters) of the text.
std::string tail(const std::string& text, size_t count);
// The committer of every scratch repository the self-tests make.
inline constexpr const char* committerAddress = "selftest@kestrune.invalid";

// Prints the line on standard output at once; returns 1, the failing status.
int32_t failWith(const std::string& line);

// A self-test's scratch folder, removed with all it holds when this goes.
class ScratchFolder {
public:
    explicit ScratchFolder(std::filesystem::path path) : path_(std::move(path)) {}
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace kestrune::SelfTestSupport
