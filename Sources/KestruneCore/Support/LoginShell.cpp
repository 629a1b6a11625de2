/*
 * Picks the user's shell and builds the command lines that start it. resolve tries the passwd
 * entry, then SHELL, then /bin/sh, and userShell keeps the answer for the life of the process, so
 * later changes to either source go unnoticed. commandArguments and takesPOSIX work on whatever
 * shell path they are given, while terminalCommand uses the kept one.
 */
#include "LoginShell.h"

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <mutex>

namespace kestrune::loginshell {

std::optional<std::string> passwdShell() {
    struct passwd entry{};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // getpwuid_r returns 0 with a null result when the user has no entry, so both are tested. The
    // strings of the entry live in buffer, hence the copy on return.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
    if (!found->pw_shell || !*found->pw_shell) return std::nullopt;
    return std::string(found->pw_shell);
}

namespace {
std::string baseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool usable(const std::optional<std::string>& shell) {
    if (!shell || shell->empty() || shell->front() != '/' || ::access(shell->c_str(), X_OK) != 0) return false;
    // An account's "no shell" entries run, but refuse every command.
    const std::string name = baseName(*shell);
    return name != "nologin" && name != "false";
}
}  // namespace

std::string resolve(const PasswdShell& passwd, const char* shellVariable) {
    // An empty function counts as no entry rather than being called, which would throw.
    if (auto entry = passwd ? passwd() : std::nullopt; usable(entry)) return *entry;
    if (shellVariable) {
        std::optional<std::string> variable{shellVariable};
        if (usable(variable)) return *variable;
    }
    return "/bin/sh";
}

const std::string& userShell() {
    static std::once_flag once;
    static std::string shell;
    std::call_once(once, [] { shell = resolve(passwdShell, std::getenv("SHELL")); });
    return shell;
}

bool takesPOSIX(const std::string& shell) { return baseName(shell) != "fish"; }

std::string terminalCommand() {
    const std::string& shell = userShell();
    bool plain = true;
    for (char c : shell)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '.' || c == '_' || c == '-')) plain = false;
    std::string quoted = "'";
    // Inside single quotes only the quote itself needs care: it closes the string, adds an escaped
    // quote and reopens it. A shell at /opt/my sh becomes '/opt/my sh' -il, while /bin/zsh stays
    // bare.
    for (char c : shell) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return (plain ? shell : quoted + "'") + " -il";
}

std::vector<std::string> commandArguments(const std::string& shell, const std::string& command, const std::string& flags) {
    if (takesPOSIX(shell)) return {flags, command};
    // fish puts the extra argument in $argv[1] and does not split a variable's value at blanks, so
    // /bin/sh receives the command as one untouched argument.
    return {flags, "exec /bin/sh -c $argv[1]", command};
}

}  // namespace kestrune::loginshell
