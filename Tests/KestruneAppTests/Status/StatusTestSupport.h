#pragma once
#include <QGuiApplication>
#include <QTest>
#include <functional>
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

// The log lines written while it lives.
struct LogCapture {
    std::vector<std::string> lines;
    LogCapture() {
        log::setSink([this](const std::string& line) { lines.push_back(line); });
    }
    ~LogCapture() { log::setSink(nullptr); }
    bool contains(const std::string& text) const {
        for (const auto& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
};

}  // namespace kestrune::statustest
