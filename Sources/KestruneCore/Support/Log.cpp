/*
 * Sends each log line to a replacement function if one is set, and otherwise to the system log, to
 * standard error, or to both. The public functions only build the text and pick a priority; emit
 * chooses the destination anew for every line. One mutex covers that choice, the writing and both
 * setters, so a setter never swaps the sink or the path in the middle of a line.
 */
#include "Support/Log.h"

#include <cstdio>
#include <mutex>

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace kestrune::log {

namespace {
// The statics sit inside functions so that they are built on first use, even by a line logged
// during static initialisation.
std::mutex& lock() {
    static std::mutex m;
    return m;
}
std::function<void(const std::string&)>& sink() {
    static std::function<void(const std::string&)> s;
    return s;
}
std::string& syslogSocket() {
    static std::string path = "/dev/log";
    return path;
}

// syslog(3) drops every line when nothing listens: a container or a minimal system has no
// socket, and then standard error is the only place a line can go.
bool syslogListens() {
    struct stat st {};
    return ::stat(syslogSocket().c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

void emit(int priority, const std::string& line) {
    std::lock_guard guard(lock());
    // The sink runs with the mutex held, so it must not log or call a setter itself.
    if (sink()) {
        sink()(line);
        return;
    }
    bool listens = syslogListens();
    if (listens) {
        // Needs no atomic: the mutex is held here, so openlog runs once.
        static bool opened = false;
        if (!opened) {
            ::openlog("Kestrune", LOG_PID, LOG_USER);
            opened = true;
        }
        ::syslog(priority, "%s", line.c_str());
    }
    if (!listens || ::isatty(STDERR_FILENO)) std::fprintf(stderr, "%s\n", line.c_str());
}
}  // namespace

void info(std::string_view component, std::string_view message) {
    emit(LOG_NOTICE, std::string(component) + ": " + std::string(message));
}

void error(std::string_view component, std::string_view message) {
    emit(LOG_ERR, std::string(component) + ": " + std::string(message));
}

void tagged(std::string_view tag, std::string_view message) {
    emit(LOG_NOTICE, std::string(tag) + " " + std::string(message));
}

void setSink(std::function<void(const std::string&)> s) {
    std::lock_guard guard(lock());
    sink() = std::move(s);
}

void setSyslogSocket(std::string path) {
    std::lock_guard guard(lock());
    syslogSocket() = std::move(path);
}

}  // namespace kestrune::log
