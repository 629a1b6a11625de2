#include "SelfTests/MemoryServerSupervisorSelfTest.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "Memory/MemoryServerConfig.h"
#include "Shell/MemoryServerSupervisor.h"

namespace kestrune::MemoryServerSupervisorSelfTest {

namespace {
int32_t fail(const char* why) {
    std::fprintf(stderr, "supervisor self-test: %s\n", why);
    return 1;
}
}  // namespace

int32_t run() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail("socket failed");
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return fail("listen failed");
    }
    bool reachable = MemoryServerConfig::probe(ntohs(addr.sin_port));
    ::close(fd);
    if (!reachable) return fail("reachable server was not adopted");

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
