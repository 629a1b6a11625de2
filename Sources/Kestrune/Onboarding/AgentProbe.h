#pragma once
// Which agent programs the user's login shell finds, asked in one shell for all of them. The
// shell reads the user's start-up files, which may hang or wait for input: it gets /dev/null as
// input and a time limit that ends its whole process group. Blocking; callers run it off the
// GUI thread.
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Support/LoginShell.h"

namespace kestrune::AgentProbe {

inline constexpr std::chrono::seconds timeLimit{15};

struct Versions {
    std::map<std::string, std::string> found;  // program name -> first line of its --version
    bool timedOut = false;
};

// One fragment per name printing "name<TAB>version" for each program found.
std::string versionScript(const std::vector<std::string>& names);
// Lines "name<TAB>version"; a later line of a name replaces an earlier one.
std::map<std::string, std::string> parseVersions(const std::string& output);
// `shell -lic versionScript(names)`.
Versions probeVersions(const std::vector<std::string>& names, const std::string& shell = loginshell::userShell(),
                       std::chrono::milliseconds limit = timeLimit);

// One clause per name echoing the name when it is found.
std::string presenceScript(const std::vector<std::string>& names);
// The lines of the output, each one name.
std::set<std::string> parsePresence(const std::string& output);
// `shell -lc presenceScript(names)`: how many of `names` the login shell finds.
int countInstalled(const std::vector<std::string>& names, const std::string& shell = loginshell::userShell(),
                   std::chrono::milliseconds limit = timeLimit);

}  // namespace kestrune::AgentProbe
