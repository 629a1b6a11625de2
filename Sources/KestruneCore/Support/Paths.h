#pragma once
// The user's folders, as the XDG base-directory rules place them.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::paths {

// $HOME, else the password database's home folder.
std::filesystem::path home();
// The Application Support folder: $XDG_DATA_HOME, else ~/.local/share.
std::filesystem::path applicationSupport();
// $XDG_CONFIG_HOME, else ~/.config.
std::filesystem::path configHome();
// The per-user temporary folder: $TMPDIR, else /tmp.
std::filesystem::path temporaryDirectory();
// ssh finds ~/.ssh in the password database, not $HOME: where the two differ, the options that
// make it use $HOME's known hosts (and default keys, unless `hasIdentity`). Empty otherwise.
std::vector<std::string> sshHomeOptions(bool hasIdentity);
// "~" and "~/..." expanded against home(); other text unchanged.
std::string expandTilde(std::string_view path);
// The path with the home folder written as "~".
std::string abbreviateWithTilde(std::string_view path);
// The folder that holds the running executable (the build's bin/ folder, or the installed
// tree's lib/kestrune/).
std::filesystem::path executableDirectory();
// The application's resources: $KESTRUNE_RESOURCES, else Resources/ beside the executables (an
// installed tree), else ../Resources (the build tree).
std::filesystem::path resourcesDirectory();
// An environment variable, or empty when unset.
std::string environment(const char* name);
// The first executable `name` in an absolute folder of $PATH (a relative one, such as ".", would
// run whatever the working folder holds), else `fallback`.
std::string programOnPath(std::string_view name, std::string_view fallback);
// The user's git: the first on PATH, else /usr/bin/git.
std::string git();

}  // namespace kestrune::paths
