#pragma once
// Blocking descriptor helpers shared by the daemon and its self-test.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::rezu {

// Longest line the daemon and its self-test read from a peer.
inline constexpr size_t maxLineBytes = size_t(16) << 20;

// The bytes and one line feed, every byte written (unixsocket::writeAll).
bool writeLine(int fd, std::string_view line);
// One line, nothing after it consumed (unixsocket::readLine, at most maxLineBytes).
std::optional<std::string> readLine(int fd);
// A connected Unix-domain stream socket (close-on-exec), or -1. Tries `attempts` times,
// `pause` apart; a path longer than a socket address takes fails at once.
int connectUnix(const std::string& path, int attempts = 1,
                std::chrono::milliseconds pause = std::chrono::milliseconds(20));
void setReceiveTimeout(int fd, std::chrono::milliseconds timeout);
void setSendTimeout(int fd, std::chrono::milliseconds timeout);

}  // namespace kestrune::rezu
