#pragma once
// The daily headless run that tidies the shared memory.
#include <optional>
#include <string>

#include "Support/Dates.h"
#include "Workspace/AgentLaunchProfile.h"

namespace kestrune::MemoryJanitor {

inline constexpr const char* profileID = "builtin-memory-janitor";
inline constexpr double dueInterval = 86400;
// One line without single quotes: it travels as one single-quoted shell word.
const std::string& prompt();
// "claude -p '<prompt>'"
const std::string& headlessCommand();
bool isDue(std::optional<Date> last, Date now);
AgentLaunchProfile builtInProfile();

}  // namespace kestrune::MemoryJanitor
