#pragma once
// Shared test ground: a private scratch folder per test program (HOME, KESTRUNE_ROOT and the XDG
// folders point into it) and small helpers for temporary folders and real programs.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace kestrune::testing {

// The scratch folder of this test program (created before any test runs).
const std::filesystem::path& scratchRoot();
// A fresh, empty folder under the scratch root.
std::filesystem::path makeTempDir(const std::string& prefix = "t");
// Folder of the built executables and of the test fixtures.
std::filesystem::path binDir();
std::filesystem::path fixturesDir();
// Writes a file (creating parents) and optionally marks it executable.
void writeFile(const std::filesystem::path& path, const std::string& contents, bool executable = false);
std::string readFile(const std::filesystem::path& path);
// Sets PATH for this process and, as a user does in ~/.profile, for the login shells it starts:
// a bash or sh login shell begins from /etc/profile's PATH, not the inherited one.
void setLoginPATH(const std::string& path);
// Polls until the condition holds or the time runs out.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10),
               std::chrono::milliseconds interval = std::chrono::milliseconds(10));

}  // namespace kestrune::testing
