#pragma once
// The program's steps: prepare the process, then run the self-test or serve the socket.
#include <string>

namespace kestrune {

// Ignores SIGHUP and SIGPIPE, starts a session of its own, drops the variables that name a parent
// claude session (the user's CLAUDE_CODE_* settings stay).
void prepareDaemonProcess();
// rezu.sock in the instance root, or KESTRUNE_REZU_SOCKET.
std::string defaultSocketPath();
[[noreturn]] void runSelfTest();
// Serves until shutdown; returns 1 when the socket cannot be set up.
int serveDaemon(const std::string& socketPath);

}  // namespace kestrune
