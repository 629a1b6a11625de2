#pragma once
// The opencode plugin "kestrune.js": opencode's events become the pane's status words.
#include <filesystem>
#include <string>

#include "Support/AtomicFile.h"

namespace kestrune::OpencodePlugin {

extern const std::string body;
// ~/.config/opencode/plugin/kestrune.js under `home`.
std::filesystem::path pluginURL(const std::filesystem::path& home);
// Writes the plugin atomically, creating the plugin folder when missing.
Result<void, FileError> install(const std::filesystem::path& home);

}  // namespace kestrune::OpencodePlugin
