/*
 * Turns quit signals into an ordinary function call through a pipe: the handler, limited to
 * async-signal-safe work, writes the signal's number, and a QSocketNotifier on the other end calls
 * `quit` from the event loop. `requested` is set by the first signal and makes the next one fatal,
 * until quitCancelled() clears it.
 */
#include "Platform/QuitSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include <QCoreApplication>
#include <QSocketNotifier>

#include "Support/Log.h"

namespace kestrune::QuitSignals {

namespace {

int pipeFDs[2] = {-1, -1};
volatile std::sig_atomic_t requested = 0;

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

void onSignal(int signal) {
    if (requested) {
        // The loop did not get to quit: let this one end the process.
        ::signal(signal, SIG_DFL);
        ::raise(signal);
        // The raised signal is blocked while its own handler runs, so it takes effect on return.
        return;
    }
    requested = 1;
    // The handler may interrupt code that is about to read errno, and write() can change it.
    int saved = errno;
    unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] ssize_t n = ::write(pipeFDs[1], &byte, 1);
    errno = saved;
}

const char* name(int signal) {
    switch (signal) {
        case SIGTERM: return "SIGTERM";
        case SIGINT: return "SIGINT";
        case SIGHUP: return "SIGHUP";
        default: return "a signal";
    }
}

}  // namespace

void install(std::function<void()> quit) {
    if (pipeFDs[0] >= 0) return;
    if (::pipe2(pipeFDs, O_CLOEXEC | O_NONBLOCK) != 0) {
        log::error("QuitSignals", std::string("cannot watch for quit signals: ") + std::strerror(errno));
        return;
    }
    if (!quit) quit = [] { QCoreApplication::quit(); };
    auto* notifier = new QSocketNotifier(pipeFDs[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [quit = std::move(quit)] {
        // Empties the pipe so the notifier does not fire again; several bytes make one quit,
        // logged under the last signal.
        unsigned char byte = 0;
        int last = 0;
        while (::read(pipeFDs[0], &byte, 1) == 1) last = byte;
        if (!last) return;
        log::info("QuitSignals", std::string("received ") + name(last) + "; quitting");
        quit();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : kSignals) ::sigaction(s, &action, nullptr);
}

void quitCancelled() { requested = 0; }

}  // namespace kestrune::QuitSignals
