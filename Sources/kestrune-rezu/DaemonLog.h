#pragma once
// rezu.log beside the socket: "[<ISO-8601 UTC>] <message>" per line, writes serialised. The file
// is capped: once it reaches the limit it becomes rezu.log.1 (replacing the one before) and a
// new rezu.log begins, so a daemon that runs for months keeps at most twice the limit.
#include <cstdint>
#include <filesystem>
#include <string>

namespace kestrune::DaemonLog {

constexpr std::uintmax_t defaultLimit = 5 * 1024 * 1024;

// Creates the file when missing (0600) and appends from then on; lines are dropped when it
// cannot be opened.
void open(const std::filesystem::path& path, std::uintmax_t limit = defaultLimit);
void write(const std::string& message);

}  // namespace kestrune::DaemonLog
