#pragma once
// --screenshot-remotes <path>: the settings window on its Remotes page with two SSH hosts, dark
// Observatory, written as a PNG. The hosts live in a throwaway defaults domain, removed after.
#include <cstdint>
#include <string>

namespace kestrune::RemotesScreenshot {

int32_t run(const std::string& outputPath);

}  // namespace kestrune::RemotesScreenshot
