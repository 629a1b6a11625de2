#pragma once
// What the built-in self-tests share: the application object they run under and the wait that
// turns the main loop in 0.05 s slices.
#include <chrono>
#include <functional>
#include <string>

namespace kestrune::SelfTestSupport {

// Creates the application object when the mode runs before any exists.
void ensureApplication();
// Runs the main loop in 0.05 s slices until the condition holds or the time is up; the last
// evaluation of the condition decides.
bool waitUntil(double seconds, const std::function<bool()>& condition);
// Runs the main loop for that long.
void runFor(double seconds);
// The last `count` characters (bytes of whole UTF-8 characters) of the text.
std::string tail(const std::string& text, size_t count);
// The committer of every scratch repository the self-tests make.
inline constexpr const char* committerAddress = "selftest@kestrune.invalid";

}  // namespace kestrune::SelfTestSupport
