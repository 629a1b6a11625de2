#pragma once
// A terminal pane's bash or sh starts as an interactive shell on a startup file of ours that reads
// what a login shell reads and then puts the command folder (this build's programs and the agent
// shims) back in front of PATH: Debian's /etc/profile and many users' profiles assign PATH anew.
#include <filesystem>
#include <string>

namespace kestrune::PaneShellStartup {

std::filesystem::path bashURL(const std::filesystem::path& root);
std::filesystem::path shURL(const std::filesystem::path& root);

std::string bashBody(const std::filesystem::path& commandFolder);
std::string shBody(const std::filesystem::path& commandFolder, const std::filesystem::path& self);

// `command` run through `root`'s startup file when it starts bash or sh (dash) as a login shell
// ("/bin/bash -il"); any other command, zsh's and fish's among them, as it is.
std::string command(const std::string& command, const std::filesystem::path& root);

}  // namespace kestrune::PaneShellStartup
