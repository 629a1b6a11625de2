#include "DaemonLog.h"

#include <mutex>

#include <fcntl.h>
#include <unistd.h>

#include "SocketIO.h"
#include "Support/Dates.h"
#include "Support/UnixSocket.h"

namespace kestrune::DaemonLog {

namespace {
std::mutex logLock;
int logFD = -1;
}  // namespace

void open(const std::filesystem::path& path) {
    std::lock_guard lock(logLock);
    if (logFD >= 0) ::close(logFD);
    logFD = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

void write(const std::string& message) {
    std::lock_guard lock(logLock);
    if (logFD < 0) return;
    unixsocket::writeAll(logFD, "[" + dates::iso8601(dates::now()) + "] " + message + "\n");
}

}  // namespace kestrune::DaemonLog
