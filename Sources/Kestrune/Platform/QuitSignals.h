#pragma once
// SIGTERM, SIGINT and SIGHUP become the application's normal quit, so its quit path runs (the
// memory server is stopped, state is saved) instead of the process dying on the spot. The
// handler only writes to a pipe; the Qt loop reads it and quits. A second signal while the quit
// is under way ends the process the default way, so a wedged loop can still be terminated.
#include <functional>

namespace kestrune::QuitSignals {

// Installs the handlers once; `quit` runs on the GUI thread (default: QCoreApplication::quit).
void install(std::function<void()> quit = {});
// The user kept the application open when asked (unsaved changes): the next signal quits the
// normal way again.
void quitCancelled();

}  // namespace kestrune::QuitSignals
