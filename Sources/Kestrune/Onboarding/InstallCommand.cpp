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

std::string terminalForm(const std::string& command) {
    auto url = pipedInstallerURL(command);
    if (!url) return command;
    return "f=$(mktemp \"${TMPDIR:-/tmp}/kestrune-installer.XXXXXX\") && curl -fsSL '" + *url +
           "' -o \"$f\" && printf '\\nSaved %s\\n  size: %s bytes\\n  SHA-256: %s\\n' \"$f\" \"$(wc -c < \"$f\" | tr -d ' ')\" "
           "\"$(sha256sum \"$f\" | cut -d' ' -f1)\" && read -q '?Run this installer? [y/N] ' && echo && bash \"$f\"; echo";
}

}  // namespace kestrune::InstallCommand
