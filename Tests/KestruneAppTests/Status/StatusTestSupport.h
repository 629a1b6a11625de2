#pragma once
#include <QGuiApplication>
#include <QTest>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Support/Log.h"

namespace kestrune::statustest {

inline QGuiApplication& app() {
    static int argc = 1;
    static char name[] = "tests";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* a = new QGuiApplication(argc, argv);
    return *a;
}

// Turns the event loop until the condition holds or the time is up.
inline bool eventually(const std::function<bool()>& condition, int ms = 5000) {
    app();
    return QTest::qWaitFor(condition, ms);
}

// The log lines written while it lives. Worker threads log too, while a test reads the lines.
class LogCapture {
public:
    LogCapture() {
        log::setSink([this](const std::string& line) {
            std::lock_guard hold(mutex_);
            lines_.push_back(line);
        });
    }
    ~LogCapture() { log::setSink(nullptr); }
    std::vector<std::string> lines() const {
        std::lock_guard hold(mutex_);
        return lines_;
    }
    bool contains(const std::string& text) const {
        for (const auto& l : lines())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace kestrune::statustest
