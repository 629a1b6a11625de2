#pragma once
// The last screen of a local pane whose process ended, or that "Quit and Stop All Agents"
// stopped, kept as text in the instance root so that a restart shows it under the pane's card;
// kept also while it runs, so that what a reboot ended shows what it showed last.
// One file per pane, removed when the pane starts again or is closed. GUI thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::EndedScreenStore {

struct Kept {
    std::optional<int32_t> exitCode;
    bool stoppedWithApp = false;  // by "Quit and Stop All Agents", still running until then
    std::vector<std::string> lines;  // scroll-back and screen, oldest first
    // The pane's size when it was kept, so that it is shown again at its width; 0 unknown.
    int rows = 0, cols = 0;
    // The folder its process was in when last asked; "" unknown.
    std::string folder;
    // Kept while its process ran, not at its end.
    bool whileRunning = false;
    bool operator==(const Kept&) const = default;
};

// Rows kept of a pane's scroll-back and screen.
inline constexpr size_t keptLines = 1000;

// `folder`/<pane id>.json; none for an id that is not a plain file name.
std::optional<std::filesystem::path> fileOf(const std::filesystem::path& folder, const std::string& paneID);
// The instance root's "ended-screens".
std::filesystem::path defaultFolder();

void keep(const std::filesystem::path& folder, const std::string& paneID, const Kept& kept);
// None when there is no file or it does not read as one of ours (logged, left in place).
std::optional<Kept> load(const std::filesystem::path& folder, const std::string& paneID);
void forget(const std::filesystem::path& folder, const std::string& paneID);

}  // namespace kestrune::EndedScreenStore
