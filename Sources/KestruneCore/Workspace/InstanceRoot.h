#pragma once
#include <filesystem>

namespace kestrune::workspace {

// KESTRUNE_ROOT when set, else the Application Support folder's "Kestrune" (production build) or
// "Kestrune-dev".
std::filesystem::path instanceRoot();

}  // namespace kestrune::workspace
