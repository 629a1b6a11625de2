/*
 * Keeps one process-wide append descriptor behind a mutex: open sets path and limit, and write
 * adds a line, then rotates a full file.
 */
#include "DaemonLog.h"

#include <cstdio>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "SocketIO.h"
#include "Support/Dates.h"
#include "Support/UnixSocket.h"

namespace kestrune::DaemonLog {

namespace {
std::mutex logLock;
int logFD = -1;
std::filesystem::path logPath;
std::uintmax_t logLimit = defaultLimit;

// The caller holds logLock, which is not recursive. A failed open leaves -1, so later writes
// return early.
void openLocked() {
    if (logFD >= 0) ::close(logFD);
    logFD = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}
}  // namespace

void open(const std::filesystem::path& path, std::uintmax_t limit) {
    std::lock_guard lock(logLock);
    logPath = path;
    logLimit = limit;
    openLocked();
}

void write(const std::string& message) {
    std::lock_guard lock(logLock);
    if (logFD < 0) return;
    unixsocket::writeAll(logFD, "[" + dates::iso8601(dates::now()) + "] " + message + "\n");
    struct stat st {};
    // Measured after the append, so the last line may pass the limit.
    if (::fstat(logFD, &st) != 0 || std::uintmax_t(st.st_size) < logLimit) return;
    // The full file becomes the one kept; a failed rename keeps appending rather than lose lines.
    auto kept = logPath;
    kept += ".1";
    // The descriptor follows the renamed file until openLocked replaces it.
    if (::rename(logPath.c_str(), kept.c_str()) == 0) openLocked();
}

}  // namespace kestrune::DaemonLog
