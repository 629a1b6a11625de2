#pragma once
// The last screen of a local pane whose process ended, or that "Quit and Stop All Agents"
// stopped, kept as text in the instance root so that a restart shows it under the pane's card;
// kept also while it runs, so that what a reboot ended shows what it showed last.
// One file per pane, removed when the pane starts again or is closed. Written and read off the
// GUI thread (a file may be megabytes).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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
// Characters kept of one row: more than the widest pane shows.
inline constexpr size_t keptLineLength = 2048;
// The longest file keep() writes: every character four bytes, or six as an escaped control, and
// room for the rest. A longer one is no kept screen and is not read.
inline constexpr size_t maxFileBytes = keptLines * (keptLineLength * 6 + 4) + (size_t(64) << 10);

// `folder`/<pane id>.json; none for an id that is not a plain file name.
std::optional<std::filesystem::path> fileOf(const std::filesystem::path& folder, const std::string& paneID);
// The instance root's "ended-screens".
std::filesystem::path defaultFolder();

void keep(const std::filesystem::path& folder, const std::string& paneID, const Kept& kept);
// Told of each keep() before it writes, on the thread that writes; set before any keep starts.
std::function<void(const std::string& paneID)>& keepWatcher();
// None when there is no file or it does not read as one of ours (left in place, and the log says
// why once: too long, no regular file, no UTF-8, another format). Rows past keptLines and
// characters past keptLineLength are left out, and said in the log.
std::optional<Kept> load(const std::filesystem::path& folder, const std::string& paneID);
// Told of each load() once it has read its file, on the thread that reads; set before any load
// starts.
std::function<void(const std::string& paneID)>& loadWatcher();
// A file's text read as a kept screen, cut as load() cuts it; `cut` counts the rows shortened or
// left out. None when it is not one.
std::optional<Kept> parse(std::string_view text, size_t* cut = nullptr);
// The rows as text for the pane's terminal, with nothing in them that acts on it.
std::string screenText(const Kept& kept);
void forget(const std::filesystem::path& folder, const std::string& paneID);

}  // namespace kestrune::EndedScreenStore
