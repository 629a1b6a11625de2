#pragma once
// The one QGuiApplication of the shell tests, and a wait that keeps the GUI loop turning.
#include <QGuiApplication>
#include <QElapsedTimer>
#include <QThread>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Support/Log.h"

namespace kestrune::testing {

inline QGuiApplication& shellApp() {
    static int argc = 1;
    static char name[] = "tests";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* a = new QGuiApplication(argc, argv);
    return *a;
}

// Put first in a fixture, so the application exists before the members that need it.
struct AppFirst {
    AppFirst() { shellApp(); }
};

inline bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    shellApp();
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeout.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// Lets the GUI loop run for a while.
inline void spin(int ms) { pumpUntil([] { return false; }, std::chrono::milliseconds(ms)); }

// Captures log lines for the life of the object.
class LogCapture {
public:
    LogCapture() {
        log::setSink([this](const std::string& line) {
            std::lock_guard guard(mutex_);
            lines_.push_back(line);
        });
    }
    ~LogCapture() { log::setSink({}); }
    std::vector<std::string> lines() const {
        std::lock_guard guard(mutex_);
        return lines_;
    }
    std::vector<std::string> matching(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& l : lines())
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace kestrune::testing
