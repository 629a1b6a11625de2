// The tests' model service on its own, to watch what an agent program sends: prints the port,
// then one line per request (its turn, path and prompt); with --bodies the whole request.
#include <csignal>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "LoopbackModelService.h"

int main(int argc, char** argv) {
    const bool bodies = argc > 1 && std::strcmp(argv[1], "--bodies") == 0;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    kestrune::testing::LoopbackModelService service;
    if (service.port() == 0) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
        return 1;
    }
    std::printf("%s\n", service.baseURL().c_str());
    std::fflush(stdout);
    std::thread printer([&] {
        for (size_t seen = 0;; ++seen) {
            if (!service.waitForRequests(seen + 1, std::chrono::hours(24))) continue;
            const auto r = service.requests()[seen];
            std::printf("%zu %s %s %s step=%d prompt=%.80s\n", seen + 1, kestrune::testing::LoopbackModelService::name(r.turn),
                        r.method.c_str(), r.path.c_str(), r.step, r.prompt.c_str());
            if (bodies) std::printf("%s\n", r.body.dump(2).c_str());
            std::fflush(stdout);
        }
    });
    printer.detach();
    int sig = 0;
    sigwait(&set, &sig);
    std::_Exit(0);
}
