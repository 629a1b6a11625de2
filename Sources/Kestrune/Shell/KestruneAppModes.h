#pragma once
// The start's own helpers around the mode table, shared by its argument checks and main().
#include <optional>
#include <string>
#include <vector>

#include "Shell/KestruneApp.h"

namespace kestrune::KestruneApp {

// What main() handed over, kept for the modes that run it.
BuiltIns& handedOver();
const BuiltInMode* handedMode(const std::string& flag);
int notBuilt(const std::string& flag);
bool present(const std::vector<std::string>& args, const char* flag);
// The values after the first occurrence, or none when fewer than `count` follow it.
std::optional<std::vector<std::string>> valuesAfter(const std::vector<std::string>& args, const char* flag,
                                                    size_t count);

}  // namespace kestrune::KestruneApp
