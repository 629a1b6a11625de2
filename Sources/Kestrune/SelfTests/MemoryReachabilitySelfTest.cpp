/*
 * Probes a port while a listener holds it and again after the listener is closed. Between the two,
 * `isReachable` gets made-up later times, so the cache's expiry is tested without sleeping. The
 * order matters: the cache must be filled while the port is live, and the socket closed before the
 * later questions.
 */
#include "SelfTests/MemoryReachabilitySelfTest.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "Memory/MemoryServerConfig.h"
#include "SelfTests/LoopbackListener.h"

namespace kestrune::MemoryReachabilitySelfTest {

namespace {

int32_t fail(const std::string& why) {
    std::fprintf(stderr, "memory-reachability self-test failed; %s\n", why.c_str());
    return 1;
}

}  // namespace

int32_t run() {
    using namespace std::chrono_literals;
    auto listener = SelfTestSupport::openLoopbackListener();
    if (!listener) return fail("could not open a listener");
    auto port = std::to_string(listener->port);

    MemoryServerConfig::resetReachabilityCache();
    if (!MemoryServerConfig::probe(listener->port)) {
        ::close(listener->fd);
        return fail("live port " + port + " probed unreachable");
    }
    MemoryServerConfig config{listener->port, "placeholdertoken", "/unused/memory.db"};
    // Starts the cache empty, so the answer stored next is one taken at `now`, the moment the two
    // offsets below count from.
    MemoryServerConfig::resetReachabilityCache();
    auto now = std::chrono::system_clock::now();
    if (!config.isReachable(now)) {
        ::close(listener->fd);
        return fail("isReachable(live) was false");
    }
    ::close(listener->fd);
    // The port is already closed, so a yes at 2 s can come from the cache alone; at 6 s the
    // 5-second entry has expired and a fresh look must say no.
    if (!config.isReachable(now + 2s)) return fail("cache did not hold within 5s");
    if (config.isReachable(now + 6s)) return fail("dead port still reachable after cache expiry");
    MemoryServerConfig::resetReachabilityCache();
    if (MemoryServerConfig::probe(listener->port)) return fail("closed port " + port + " probed reachable");
    std::printf("memory-reachability self-test passed\n");
    std::fflush(stdout);
    return 0;
}

}  // namespace kestrune::MemoryReachabilitySelfTest
