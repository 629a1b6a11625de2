#pragma once
// Starts the assistant's brain programs: one shell command line in the user's login shell, its
// standard output handed over line by line and its end reported once, all on the GUI thread.
// A one-shot process answers one request; a persistent one is fed lines on standard input.
#include <QProcessEnvironment>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "Chat/AssistantBrains.h"

namespace kestrune {

using BrainLineHandler = std::function<void(const std::string& line)>;
using BrainExitHandler = std::function<void(int32_t status, const std::string& stderrTail)>;
// Stops the process; may be called at any time and more than once.
using BrainTerminate = std::function<void()>;

struct BrainSession {
    std::function<void(const std::string& line)> write;
    BrainTerminate terminate;
};

// The prompt travels on the process's standard input, never on its command line.
using BrainSpawn = std::function<BrainTerminate(const AssistantCommand& command, BrainLineHandler, BrainExitHandler)>;
using BrainPersistentSpawn = std::function<BrainSession(const std::string& command, BrainLineHandler, BrainExitHandler)>;

namespace BrainLauncher {

// Captures the login environment (LoginEnvironment) on a pool thread, once; the commands that
// wait for it start when it is known. A command started before then waits for it.
void warmLoginEnvironment();

// How a command is run: "/bin/sh -c" with the captured login environment in place of this
// process's; the login shell with "-lc" when the shell gave none.
struct Invocation {
    QString program;
    QStringList arguments;
    std::optional<QProcessEnvironment> environment;  // none: inherited unchanged
};
Invocation invocation(const std::string& command);

// Every complete output line as it arrives (empty ones included); at the end the unfinished
// rest (empty pieces dropped), then onExit with the status and the last 400 bytes of standard
// error, trimmed. A shell that cannot start reports -1 and "spawn failed: " and the reason
// from a later turn of the event loop.
BrainTerminate spawnOneShot(const AssistantCommand& command, BrainLineHandler onLine, BrainExitHandler onExit);
// As above; write() sends the line and one line feed to the process's standard input.
BrainSession spawnPersistent(const std::string& command, BrainLineHandler onLine, BrainExitHandler onExit);

}  // namespace BrainLauncher

}  // namespace kestrune
