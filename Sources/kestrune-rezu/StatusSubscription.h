#pragma once
// Status subscriptions: a connection that asked for subscribeStatus receives one line per status
// file written into the watched folder; each delivered file is deleted first, so a word arrives
// at most once.
#include <filesystem>
#include <optional>
#include <string>

namespace kestrune {

// Sends a PTYStatusLine for every status file in `dir` and deletes it. Only regular files
// holding a status word are delivered and deleted; empty files and anything else stay.
void drainStatusDir(const std::filesystem::path& dir, int fd);

// The folder to watch, when `requested` lies inside `root` (links resolved, ".." refused);
// nothing otherwise. Missing folders below the root are created (0700); the root itself must
// exist.
std::optional<std::filesystem::path> prepareStatusDirectory(const std::filesystem::path& root,
                                                            const std::string& requested);

}  // namespace kestrune
