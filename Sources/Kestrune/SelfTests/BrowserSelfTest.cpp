/*
 * Loads one inline page in a BrowserController and checks in turn that navigation, script
 * evaluation and the snapshot outline work. run() starts the drive() coroutine, then pumps the Qt
 * event loop until the shared Outcome is marked done or 15 seconds pass. Steps after a failed one
 * are skipped, and the first failure goes to stderr with return code 1.
 */
#include "SelfTests/BrowserSelfTest.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QEventLoop>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "Browser/BrowserController.h"

namespace kestrune::BrowserSelfTest {

namespace {

constexpr const char* fixturePage =
    "data:text/html,<html><head><title>hi</title></head><body><button>Go</button><a href='#'>Link</a></body></html>";

struct Outcome {
    bool done = false;
    std::optional<std::string> failure;
};

QCoro::Task<> drive(std::shared_ptr<Outcome> outcome) {
    auto controller = std::make_shared<BrowserController>();
    std::optional<std::string> failure;
    bool started = co_await controller->navigate(fixturePage);
    if (!started) failure = "navigate returned false";
    std::string title;
    if (!failure) {
        title = co_await controller->eval("document.title");
        if (title != "hi") failure = "title round-trip got '" + title + "'";
    }
    if (!failure) {
        std::string outline = co_await controller->eval(BrowserController::snapshotScript());
        if (outline.empty() || outline.find("[0]") == std::string::npos)
            failure = "snapshot outline empty/unrefed: '" + outline + "'";
    }
    outcome->failure = failure;
    // Set last, because run() reads the failure as soon as it sees done.
    outcome->done = true;
}

}  // namespace

int run() {
    if (!qApp) {
        static int argc = 1;
        static char name[] = "Kestrune";
        static char* argv[] = {name, nullptr};
        BrowserController::initializeEngine();
        new QGuiApplication(argc, argv);
    }
    // Shared, because on a timeout run() returns while the coroutine may still be suspended with
    // its own reference.
    auto outcome = std::make_shared<Outcome>();
    drive(outcome);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!outcome->done) {
        if (std::chrono::steady_clock::now() >= deadline) {
            if (outcome->done) break;
            std::fprintf(stderr, "browser self-test failed; timed out\n");
            return 1;
        }
        // Handles pending events for up to 50 ms, which is what lets the suspended coroutine move
        // on between checks.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    if (outcome->failure) {
        std::fprintf(stderr, "browser self-test failed; %s\n", outcome->failure->c_str());
        return 1;
    }
    std::printf("browser self-test passed\n");
    std::fflush(stdout);
    return 0;
}

}  // namespace kestrune::BrowserSelfTest
