#pragma once
// Key reports of the signal keys (Ctrl+C, Ctrl+\, Ctrl+Z) meeting a terminal that makes signals of
// control characters. A program that asked for CSI u or modifyOtherKeys reports reads its
// terminal raw; once it has died without taking the request back, the program now in front reads
// cooked, where the report is only text: the daemon, which sees the line discipline, sends the
// control character instead so that the key still interrupts, quits or suspends.
#include <optional>
#include <string_view>

struct termios;

namespace kestrune {

// The control character to write instead of `data`, when `data` is exactly one report of a signal
// key and `settings` turn that character into a signal.
std::optional<char> signalKeyInstead(std::string_view data, const termios& settings);

}  // namespace kestrune
