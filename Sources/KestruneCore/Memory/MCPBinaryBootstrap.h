#pragma once
// Keeps copies of the command-line client and the MCP server in ~/.local/bin up to date.
#include <string>
#include <vector>

#include "Support/Result.h"

namespace kestrune::MCPBinaryBootstrap {

struct Binary {
    std::string bundledPath;    // beside the application's executable
    std::string installedPath;  // in the target folder; its name may differ
    bool operator==(const Binary&) const = default;
};

enum class Decision { install, skip };

Decision decide(bool bundledExists, bool installedExists, bool bytesEqual);
// Copies through a temporary file in the target's folder renamed over the target, so a
// program started mid-install never sees a partial file. Mode 0755.
Result<void, std::string> install(const std::string& from, const std::string& to);
// The number of programs installed; failures are logged per program and never stop the run.
int run(const std::vector<Binary>& binaries, const std::string& binDir);

}  // namespace kestrune::MCPBinaryBootstrap
