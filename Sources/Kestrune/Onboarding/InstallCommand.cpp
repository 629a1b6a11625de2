#include "Onboarding/InstallCommand.h"

#include <sstream>
#include <vector>

namespace kestrune::InstallCommand {

std::optional<std::string> pipedInstallerURL(const std::string& command) {
    std::istringstream in(command);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    if (words.size() != 5 || words[0] != "curl" || words[1] != "-fsSL" || words[3] != "|" || words[4] != "bash")
        return std::nullopt;
    const std::string& url = words[2];
    if (url.rfind("https://", 0) != 0) return std::nullopt;
    // The address goes into a shell line between single quotes: it must not be able to end them.
    for (char c : url)
        if (c == '\'' || c == '\\' || static_cast<unsigned char>(c) < 0x21) return std::nullopt;
    return url;
}

namespace {

constexpr const char* endMark = "kestrune-install-ended:";

std::string markEnd(int run, const std::string& outcome) {
    return "printf '\\033]2;" + std::string(endMark) + std::to_string(run) + ":%s\\007' " + outcome;
}

}  // namespace

std::string terminalForm(const std::string& command, int run) {
    auto url = pipedInstallerURL(command);
    if (!url) return command + "; " + markEnd(run, "\"$?\"");
    // Plain sh syntax, so that bash and zsh alike run it; the answer is a line, y or Y to run.
    return "unset s; f=$(mktemp \"${TMPDIR:-/tmp}/kestrune-installer.XXXXXX\") && if curl -fsSL '" + *url +
           "' -o \"$f\"; then printf '\\nSaved %s\\n  size: %s bytes\\n  SHA-256: %s\\n' \"$f\" \"$(wc -c < \"$f\" | tr -d ' ')\" "
           "\"$(sha256sum \"$f\" | cut -d' ' -f1)\"; printf 'Run this installer? [y/N] '; read -r a; case \"$a\" in [yY]) "
           "bash \"$f\"; s=$?;; *) s=declined;; esac; else s=download; fi; rm -f \"$f\"; " +
           markEnd(run, "\"${s:-download}\"") + "; echo";
}

std::string script(const std::string& command, int run, size_t typedColumns) {
    std::string shown = command;
    for (size_t at = 0; (at = shown.find('\'', at)) != std::string::npos; at += 4) shown.replace(at, 1, "'\\''");
    // The rows the typed line took (the prompt and the line, wrapped at the terminal's width) go
    // from the screen, the command the user chose shows in their place, and the script removes
    // itself before anything else runs.
    return "c=$(/bin/stty size 2>/dev/null); c=${c#* }; [ \"${c:-0}\" -gt 0 ] 2>/dev/null || c=80; n=$(( (" +
           std::to_string(typedColumns) + " + c - 1) / c )); while [ \"$n\" -gt 0 ]; do printf '\\033[1A\\r\\033[2K'; "
           "n=$((n - 1)); done; printf '%s\\n' '$ " + shown + "'; rm -f \"$0\"\n" + terminalForm(command, run) + "\n";
}

std::optional<std::string> typedLine(const std::string& scriptPath) {
    for (char c : scriptPath)
        if (c == '\'' || static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    // A leading space keeps it out of the shell's history where the shell is set to.
    return " /bin/sh '" + scriptPath + "'";
}

std::optional<Ended> endedLine(const std::string& title) {
    const std::string mark(endMark);
    if (title.rfind(mark, 0) != 0) return std::nullopt;
    const std::string rest = title.substr(mark.size());
    const auto colon = rest.find(':');
    if (colon == std::string::npos || colon == 0 || colon > 9) return std::nullopt;
    Ended ended;
    for (size_t i = 0; i < colon; ++i) {
        if (rest[i] < '0' || rest[i] > '9') return std::nullopt;
        ended.run = ended.run * 10 + (rest[i] - '0');
    }
    ended.outcome = rest.substr(colon + 1);
    if (ended.outcome.empty()) return std::nullopt;
    return ended;
}

}  // namespace kestrune::InstallCommand
