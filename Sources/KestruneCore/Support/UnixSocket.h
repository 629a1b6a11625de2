#pragma once
// Connecting to a Unix-domain stream socket by path, and the line framing both local protocols
// use over it (one JSON message per line).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::unixsocket {

// Longest path a sockaddr_un takes on every platform we speak to (without its terminating zero).
inline constexpr size_t maxPathBytes = 103;

// A connected, close-on-exec descriptor, or -1 (errno set) when the path is too long, nothing
// listens there or the socket cannot be made. Retries a connect interrupted by a signal.
int connect(std::string_view path);

// Writes every byte, retrying interrupted and partial writes. On a socket it sends with
// MSG_NOSIGNAL, so a peer that has gone away is a failure rather than the end of this process;
// other descriptors (pipes, standard output) are written.
bool writeAll(int fd, std::string_view bytes);

// The bytes up to the first line feed, without it; none when the peer closes or fails first, or
// when the line grows past maxBytes. Consumes nothing after the line feed, so a stream that goes
// on after its first line (a status subscription, an attach) can be read on: sockets are peeked
// in blocks and read up to the line feed, other descriptors a byte at a time.
std::optional<std::string> readLine(int fd, size_t maxBytes);

}  // namespace kestrune::unixsocket
