/*
 * Opens an IPv4 socket bound to loopback and reports the port it got; if any step after `socket`
 * fails, the descriptor is closed before returning nothing.
 */
#include "SelfTests/LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrune::SelfTestSupport {

std::optional<LoopbackListener> openLoopbackListener() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    int one = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks the kernel for a free port, so tests running side by side don't collide;
    // `getsockname` then reads back the real number, in network byte order.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    return LoopbackListener{fd, int(ntohs(address.sin_port))};
}

}  // namespace kestrune::SelfTestSupport
