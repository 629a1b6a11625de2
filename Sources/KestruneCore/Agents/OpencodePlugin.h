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
// Where this user's opencode loads it: kestrune.js in the plugin folder of its configuration.
std::filesystem::path userPluginURL();
// ~/.config/opencode/plugin/kestrune.js under `home`.
std::filesystem::path pluginURL(const std::filesystem::path& home);
// Writes the plugin atomically, creating the plugin folder when missing.
Result<void, FileError> install(const std::filesystem::path& home);
// Writes the plugin to `plugin` when nothing is there or an earlier release's plugin is, the
// opencode configuration folder two levels up made private first. True when the file holds this
// plugin afterwards; false when it holds one the user wrote or changed, which stays.
Result<bool, std::string> installUnlessTheUsers(const std::filesystem::path& plugin);

}  // namespace kestrune::OpencodePlugin
