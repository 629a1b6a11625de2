#pragma once
// Blocking descriptor helpers shared by the daemon and its self-test.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::rezu {

// Writes everything, continuing after partial writes and EINTR; false on a write of 0 bytes or
// any other error (what was not written is dropped).
bool writeAll(int fd, std::string_view bytes);
// The bytes and one line feed.
bool writeLine(int fd, std::string_view line);
// One byte at a time up to the first line feed; the bytes before it, or what came before the
// stream ended; nothing when nothing came.
std::optional<std::string> readLine(int fd);
// A connected Unix-domain stream socket (close-on-exec), or -1. Tries `attempts` times,
// `pause` apart; a path longer than a socket address takes fails at once.
int connectUnix(const std::string& path, int attempts = 1,
                std::chrono::milliseconds pause = std::chrono::milliseconds(20));
void setReceiveTimeout(int fd, std::chrono::milliseconds timeout);
void setSendTimeout(int fd, std::chrono::milliseconds timeout);

}  // namespace kestrune::rezu
