#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::loginshell {

// The shell of the user's passwd entry; injectable so tests need not touch /etc/passwd.
using PasswdShell = std::function<std::optional<std::string>()>;
std::optional<std::string> passwdShell();

// The passwd entry's shell, else SHELL, else /bin/sh; a candidate counts only when it is an
// absolute path to an executable that is not nologin or false.
std::string resolve(const PasswdShell& passwd, const char* shellVariable);

// resolve() of this process, computed once.
const std::string& userShell();

// Whether the shell's -c takes POSIX syntax (fish's does not).
bool takesPOSIX(const std::string& shell);

// A terminal pane's command: the user's shell as a login, interactive shell.
std::string terminalCommand();

// Arguments that run a POSIX `command` in `shell`'s login environment (flags such as "-lic" or
// "-lc"). A non-POSIX shell only sets up the environment: the command runs under /bin/sh as
// an argument, never parsed by that shell.
std::vector<std::string> commandArguments(const std::string& shell, const std::string& command,
                                          const std::string& flags = "-lic");

}  // namespace kestrune::loginshell
