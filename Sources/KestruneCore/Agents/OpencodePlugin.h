#pragma once
// The opencode plugin "kestrune.js": opencode's events become the pane's status words.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "Support/AtomicFile.h"

namespace kestrune::OpencodePlugin {

extern const std::string body;
// True for a plugin exactly as an earlier release wrote it (which this one replaces).
bool isEarlierBody(std::string_view text);
const std::vector<std::string>& earlierBodies();
// The SHA-256 digests of those earlier plugins, for the command shim's check.
std::vector<std::string> earlierDigests();
// ~/.config/opencode/plugin/kestrune.js under `home`.
std::filesystem::path pluginURL(const std::filesystem::path& home);
// Writes the plugin atomically, creating the plugin folder when missing.
Result<void, FileError> install(const std::filesystem::path& home);

}  // namespace kestrune::OpencodePlugin
