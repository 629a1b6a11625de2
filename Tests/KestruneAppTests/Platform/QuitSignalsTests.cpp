// Each case runs in a process of its own (a death-test child re-executing this program), so the
// signals and the application object are real and private to it.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

#include "Platform/QuitSignals.h"
#include "Support/Log.h"

namespace kestrune {
namespace {

// Runs an application that installs the handlers, then `whenRunning`; leaves with the loop's status.
[[noreturn]] void runApplication(const std::function<void()>& whenRunning) {
    int argc = 1;
    char name[] = "quit-signals";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    log::setSink([](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
    QuitSignals::install();
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [] { std::fputs("about to quit\n", stderr); });
    QTimer::singleShot(0, &app, whenRunning);
    QTimer::singleShot(20000, &app, [] { std::_Exit(3); });  // never hang the test
    std::exit(app.exec());
}

TEST(QuitSignalsDeathTest, EachSignalFromAnotherProcessIsTheNormalQuit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char* signal : {"TERM", "INT", "HUP"}) {
        EXPECT_EXIT(runApplication([signal] {
                        QProcess::startDetached("/bin/sh", {"-c", QString("kill -%1 %2").arg(signal).arg(::getpid())});
                    }),
                    ::testing::ExitedWithCode(0), "received SIG" + std::string(signal) + "; quitting.*about to quit")
            << signal;
    }
}

TEST(QuitSignalsDeathTest, ASecondSignalEndsAWedgedLoop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(runApplication([] {
                    ::kill(::getpid(), SIGTERM);
                    ::kill(::getpid(), SIGTERM);  // the loop is busy here: the first is still queued
                    ::pause();
                }),
                ::testing::KilledBySignal(SIGTERM), "");
}

// A quit the user turned down (unsaved changes) leaves the next signal a normal quit again.
[[noreturn]] void quitTurnedDownThenSignalledAgain() {
    int argc = 1;
    char name[] = "quit-signals";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    int asked = 0;
    QuitSignals::install([&asked] {
        std::fprintf(stderr, "asked %d\n", ++asked);
        if (asked == 1) {
            QuitSignals::quitCancelled();  // the user chose to stay
            ::kill(::getpid(), SIGTERM);
        } else {
            QCoreApplication::exit(7);
        }
    });
    QTimer::singleShot(0, &app, [] { ::kill(::getpid(), SIGTERM); });
    QTimer::singleShot(20000, &app, [] { std::_Exit(3); });
    std::exit(app.exec());
}

TEST(QuitSignalsDeathTest, ASignalAfterACancelledQuitQuitsTheNormalWay) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(quitTurnedDownThenSignalledAgain(), ::testing::ExitedWithCode(7), "asked 1.*asked 2");
}

}  // namespace
}  // namespace kestrune
