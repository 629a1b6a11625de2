/*
 * Builds shell lines that open Hermes over ssh, reads the provisioning script's answer from a
 * screen, and steps through the flow that adds a host. Both public commands start from sshPrefix
 * and append a remote command; a usable hermesExec sends them through docker exec instead of the
 * plain program. HermesExec::isSafe guards that value both when parse reads it and when
 * dockerExecCommand uses it. AddHermesFlow holds just the current step, and its callers pass in
 * the outcome of each one.
 */
#include "Agents/HermesConnect.h"

#include "Support/Unicode.h"
#include "Workspace/ShellQuoting.h"

namespace kestrune {

namespace {

bool isASCIIAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::string joined(const std::vector<std::string>& words) {
    std::string line;
    for (const auto& w : words) {
        if (!line.empty()) line += ' ';
        line += w;
    }
    return line;
}

// A hermesExec that is present and not empty; nothing when absent or empty.
std::optional<std::string> containerExec(const RemoteHost& host) {
    if (!host.hermesExec || host.hermesExec->empty()) return std::nullopt;
    return host.hermesExec;
}

}  // namespace

namespace HermesConnect {

// Quotes only when a character outside the plain set occurs, so user@box stays readable. Empty
// text comes back empty and unquoted; sshPrefix checks for that before calling.
std::string sshArg(std::string_view text) {
    for (char c : text)
        if (!isASCIIAlnum(c) && c != '-' && c != '.' && c != '_' && c != '@' && c != '/' && c != ':') return shellQuoted(text);
    return std::string(text);
}

std::optional<std::vector<std::string>> sshPrefix(const RemoteHost& host) {
    // A destination that ssh could read as an option is refused outright.
    if (host.sshDestination.empty() || host.sshDestination[0] == '-') return std::nullopt;
    // -t asks for a terminal even though a remote command is given; the chat and docker's -it need
    // one.
    std::vector<std::string> words{"ssh", "-t"};
    if (host.port) {
        words.push_back("-p");
        words.push_back(std::to_string(*host.port));
    }
    if (host.identityFile && !host.identityFile->empty()) {
        words.push_back("-i");
        words.push_back(sshArg(*host.identityFile));
    }
    // Ends ssh's options, so what follows can only be the destination and the command. With port
    // 2222 the chat line is "ssh -t -p 2222 -- user@box hermes chat".
    words.push_back("--");
    words.push_back(sshArg(host.sshDestination));
    return words;
}

std::optional<std::string> dockerExecCommand(const RemoteHost& host, std::string_view exec, std::string_view subcommand) {
    // The exec word reaches the remote shell unquoted, so it is checked here, where it is used.
    if (!HermesExec::isSafe(exec)) return std::nullopt;
    auto words = sshPrefix(host);
    if (!words) return std::nullopt;
    // Pushed as one word with spaces and no quotes: the local shell splits it, and ssh joins the
    // parts with spaces again for the remote shell.
    words->push_back("docker exec -it hermes " + std::string(exec) + " " + std::string(subcommand));
    return joined(*words);
}

std::optional<std::string> sshCommand(const RemoteHost& host) {
    // A hermesExec with characters that are not allowed gives nothing here; it does not fall back
    // to the direct command.
    if (auto exec = containerExec(host)) return dockerExecCommand(host, *exec, "chat");
    auto words = sshPrefix(host);
    if (!words) return std::nullopt;
    words->push_back("hermes chat");
    return joined(*words);
}

std::optional<std::string> sshSetupCommand(const RemoteHost& host) {
    if (auto exec = containerExec(host)) return dockerExecCommand(host, *exec, "setup");
    return std::nullopt;
}

}  // namespace HermesConnect

namespace HermesExec {

bool isSafe(std::string_view value) {
    if (value.empty()) return false;
    for (char c : value)
        if (!isASCIIAlnum(c) && c != '/' && c != '.' && c != '_' && c != '-') return false;
    return true;
}

std::optional<std::string> parse(std::string_view screen) {
    std::optional<std::string_view> last;
    size_t start = 0;
    // "<=" lets the last line count when no newline ends it; the step past the end then stops the
    // loop.
    while (start <= screen.size()) {
        size_t end = screen.find('\n', start);
        if (end == std::string_view::npos) end = screen.size();
        std::string_view line = screen.substr(start, end - start);
        // A later marker replaces an earlier one, so a repeated run on the same screen reports its
        // newest value.
        if (line.find(marker) != std::string_view::npos) last = line;
        start = end + 1;
    }
    if (!last) return std::nullopt;
    const std::string value = unicode::trimmed(last->substr(last->find(marker) + marker.size()));
    // A bad last value gives nothing, even if an earlier marker line held a good one.
    if (!isSafe(value)) return std::nullopt;
    return value;
}

}  // namespace HermesExec

const std::vector<AddHermesFlow::Step>& AddHermesFlow::allCases() {
    static const std::vector<Step> cases{Step::host, Step::provision, Step::keys, Step::connect};
    return cases;
}

std::optional<AddHermesFlow::Step> AddHermesFlow::stepFromRawValue(int rawValue) {
    // The bounds must follow the Step enumerators, 0 to 3, or the cast would yield a value without
    // a name.
    if (rawValue < 0 || rawValue > 3) return std::nullopt;
    return static_cast<Step>(rawValue);
}

// Like the two moves after it, refuses unless the flow stands at its own step, so a late or
// repeated call changes nothing.
bool AddHermesFlow::confirmHost(bool destinationNonEmpty) {
    if (step != Step::host || !destinationNonEmpty) return false;
    step = Step::provision;
    return true;
}

bool AddHermesFlow::provisionFinished(bool execValid) {
    if (step != Step::provision || !execValid) return false;
    step = Step::keys;
    return true;
}

bool AddHermesFlow::finishKeys() {
    if (step != Step::keys) return false;
    step = Step::connect;
    return true;
}

void AddHermesFlow::back() {
    // Relies on the steps being numbered without gaps; the first step stays where it is.
    if (step != Step::host) step = static_cast<Step>(static_cast<int>(step) - 1);
}

}  // namespace kestrune
