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
