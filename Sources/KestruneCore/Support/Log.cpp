#include "Support/Log.h"

#include <cstdio>
#include <mutex>

#include <syslog.h>
#include <unistd.h>

namespace kestrune::log {

namespace {
std::mutex& lock() {
    static std::mutex m;
    return m;
}
std::function<void(const std::string&)>& sink() {
    static std::function<void(const std::string&)> s;
    return s;
}

void emit(int priority, const std::string& line) {
    std::lock_guard guard(lock());
    if (sink()) {
        sink()(line);
        return;
    }
    static bool opened = false;
    if (!opened) {
        ::openlog("Kestrune", LOG_PID, LOG_USER);
        opened = true;
    }
    ::syslog(priority, "%s", line.c_str());
    if (::isatty(STDERR_FILENO)) std::fprintf(stderr, "%s\n", line.c_str());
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

}  // namespace kestrune::log
