/*
 * Checks two separate pieces without starting a server: that the port probe sees a live listener,
 * and that `lastAbsolutePath` picks the node path out of shell output. Each parse case carries its
 * own failure text, so the message tells which one broke.
 */
#include "SelfTests/MemoryServerSupervisorSelfTest.h"

#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "Memory/MemoryServerConfig.h"
#include "SelfTests/LoopbackListener.h"
#include "Shell/MemoryServerSupervisor.h"

namespace kestrune::MemoryServerSupervisorSelfTest {

namespace {
int32_t fail(const char* why) {
    std::fprintf(stderr, "supervisor self-test: %s\n", why);
    return 1;
}
}  // namespace

int32_t run() {
    auto listener = SelfTestSupport::openLoopbackListener();
    if (!listener) return fail("listen failed");
    // Nothing accepts on this socket; the kernel completes a connection to a listening socket by
    // itself, up to the backlog. The result is kept so that the socket can be closed before any
    // return.
    bool reachable = MemoryServerConfig::probe(listener->port);
    ::close(listener->fd);
    if (!reachable) return fail("reachable server was not adopted");

    // The cases cover a banner line before the path, blanks around it, and output with no path,
    // where nullopt is expected instead of the line itself.
    struct Case {
        const char* input;
        std::optional<std::string> expected;
        const char* failure;
    } cases[] = {
        {"Restored session: Sat\n/opt/homebrew/bin/node\n", "/opt/homebrew/bin/node",
         "node-path parse did not strip the pre-path banner"},
        {"  /usr/local/bin/node  ", "/usr/local/bin/node", "node-path parse mishandled a clean path"},
        {"node not found\n", std::nullopt, "node-path parse returned a non-path line"},
    };
    for (const auto& c : cases)
        if (MemoryServerSupervisor::lastAbsolutePath(c.input) != c.expected) return fail(c.failure);
    std::printf("memory-server supervisor self-test passed\n");
    std::fflush(stdout);
    return 0;
}

}  // namespace kestrune::MemoryServerSupervisorSelfTest
