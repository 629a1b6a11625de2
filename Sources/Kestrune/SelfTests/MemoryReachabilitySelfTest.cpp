#include "SelfTests/MemoryReachabilitySelfTest.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "Memory/MemoryServerConfig.h"

namespace kestrune::MemoryReachabilitySelfTest {

namespace {

struct Listener {
    int fd;
    int port;
};

std::optional<Listener> openListener() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    int one = 1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    return Listener{fd, ntohs(addr.sin_port)};
}

int32_t fail(const std::string& why) {
    std::fprintf(stderr, "memory-reachability self-test failed; %s\n", why.c_str());
    return 1;
}

}  // namespace

int32_t run() {
    using namespace std::chrono_literals;
    auto listener = openListener();
    if (!listener) return fail("could not open a listener");
    auto port = std::to_string(listener->port);

    MemoryServerConfig::resetReachabilityCache();
    if (!MemoryServerConfig::probe(listener->port)) {
        ::close(listener->fd);
        return fail("live port " + port + " probed unreachable");
    }
    MemoryServerConfig config{listener->port, "placeholdertoken", "/unused/memory.db"};
    MemoryServerConfig::resetReachabilityCache();
    auto now = std::chrono::system_clock::now();
    if (!config.isReachable(now)) {
        ::close(listener->fd);
        return fail("isReachable(live) was false");
    }
    ::close(listener->fd);
    if (!config.isReachable(now + 2s)) return fail("cache did not hold within 5s");
    if (config.isReachable(now + 6s)) return fail("dead port still reachable after cache expiry");
    MemoryServerConfig::resetReachabilityCache();
    if (MemoryServerConfig::probe(listener->port)) return fail("closed port " + port + " probed reachable");
    std::printf("memory-reachability self-test passed\n");
    std::fflush(stdout);
    return 0;
}

}  // namespace kestrune::MemoryReachabilitySelfTest
