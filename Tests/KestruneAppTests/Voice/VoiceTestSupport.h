#pragma once
// The one application of the voice tests and a wait that keeps its loop turning.
#include <QGuiApplication>
#include <QElapsedTimer>
#include <chrono>
#include <functional>

namespace kestrune::testing {

inline QGuiApplication& voiceApp() {
    static int argc = 1;
    static char name[] = "voice-tests";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* a = new QGuiApplication(argc, argv);
    return *a;
}

inline bool pump(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    voiceApp();
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeout.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

}  // namespace kestrune::testing
