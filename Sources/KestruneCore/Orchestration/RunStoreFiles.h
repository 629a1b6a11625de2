#pragma once
// The files of the run history and dispositions: <instance root>/runs, pretty-printed JSON with
// sorted keys, replaced atomically; an unreadable file is kept aside before it is replaced.
#include <filesystem>
#include <optional>
#include <string>

#include "Support/JSON.h"

namespace kestrune::runstorefiles {

std::filesystem::path defaultRoot();
std::optional<std::string> read(const std::filesystem::path& file);
// Copies a file that could not be decoded to "<name>.unreadable-<UUID>" (once per content).
void keepAside(const std::filesystem::path& file, const char* component, const std::string& why);
void write(const std::filesystem::path& file, const Json& value, const char* component);
std::string sortedPretty(const Json& value);

}  // namespace kestrune::runstorefiles
