#pragma once
// The opencode plugin "kestrune.js": opencode's events become the pane's status words.
#include <filesystem>
#include <string>
#include <string_view>

#include "Support/AtomicFile.h"

namespace kestrune::OpencodePlugin {

extern const std::string body;
// True for the plugin as earlier releases wrote it, whose words carry no pane token.
bool isEarlierBody(std::string_view text);
// ~/.config/opencode/plugin/kestrune.js under `home`.
std::filesystem::path pluginURL(const std::filesystem::path& home);
// Writes the plugin atomically, creating the plugin folder when missing.
Result<void, FileError> install(const std::filesystem::path& home);

}  // namespace kestrune::OpencodePlugin
