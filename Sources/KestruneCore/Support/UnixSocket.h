#pragma once
// Connecting to a Unix-domain stream socket by path.
#include <cstddef>
#include <string_view>

namespace kestrune::unixsocket {

// Longest path a sockaddr_un takes on every platform we speak to (without its terminating zero).
inline constexpr size_t maxPathBytes = 103;

// A connected, close-on-exec descriptor, or -1 (errno set) when the path is too long, nothing
// listens there or the socket cannot be made. Retries a connect interrupted by a signal.
int connect(std::string_view path);

}  // namespace kestrune::unixsocket
