#pragma once
// The process runner of the chat sessions: one shell command line per turn, its output handed
// over line by line and its end once, all on the GUI thread.
#include <cstdint>
#include <functional>
#include <string>

namespace kestrune {

using ChatLineHandler = std::function<void(const std::string& line)>;
using ChatExitHandler = std::function<void(int32_t status, const std::string& stderrTail)>;
using ChatCancel = std::function<void()>;
// Starts the command; the returned action stops it (and does nothing once it has ended).
using ChatSpawn = std::function<ChatCancel(const std::string& command, ChatLineHandler onLine, ChatExitHandler onExit)>;

namespace ChatProcessSpawn {
// The command through the assistant's launcher (BrainLauncher::spawnOneShot) in the home folder,
// with nothing on standard input: every standard-output line (empty ones included) goes to
// onLine; at the end, what follows the last line feed, then onExit with the status and the last
// 400 bytes of standard error, trimmed. A program that cannot start ends with -1 and
// "spawn failed: " and the reason, from a later turn of the event loop.
ChatCancel standard(const std::string& command, ChatLineHandler onLine, ChatExitHandler onExit);
}  // namespace ChatProcessSpawn

}  // namespace kestrune
