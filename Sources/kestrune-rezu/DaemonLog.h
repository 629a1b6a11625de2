#pragma once
// rezu.log beside the socket: "[<ISO-8601 UTC>] <message>" per line, writes serialised.
#include <filesystem>
#include <string>

namespace kestrune::DaemonLog {

// Creates the file when missing (0600) and appends from then on; lines are dropped when it
// cannot be opened.
void open(const std::filesystem::path& path);
void write(const std::string& message);

}  // namespace kestrune::DaemonLog
