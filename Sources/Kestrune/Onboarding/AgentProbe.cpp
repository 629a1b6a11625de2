/*
 * Finds out which command-line tools the user's login shell can reach, and their versions. Each
 * probe builds one script for all names, runs it in a single shell under a time limit, and parses
 * the printed lines. Script builders and parsers are separate functions that must agree on the
 * line format.
 */
#include "Onboarding/AgentProbe.h"

#include "Support/LoginShell.h"
#include "Support/Subprocess.h"
#include "Workspace/OnboardingSummary.h"

namespace kestrune::AgentProbe {

namespace {

// Line feed, carriage return, CR LF, vertical tab, form feed, NEL and the two Unicode separators.
std::vector<std::string> agentProbeLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    // Dropping empty lines means CR LF needs no case of its own: the line feed after the carriage
    // return flushes nothing.
    auto flush = [&] {
        if (!line.empty()) lines.push_back(line);
        line.clear();
    };
    for (size_t i = 0; i < text.size(); ++i) {
        // Unsigned, because a plain char may be negative and would then never equal 0xC2 or 0xE2,
        // the first bytes of NEL and the two separators in UTF-8.
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            flush();
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
            flush();
            ++i;
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            flush();
            i += 2;
        } else {
            line.push_back(text[i]);
        }
    }
    // Keeps a last line that has no line break after it.
    flush();
    return lines;
}

struct AgentProbeShellOutput {
    std::string text;
    bool timedOut = false;
};

AgentProbeShellOutput agentProbeShell(const std::string& shell, const std::string& flags, const std::string& script,
                     std::chrono::milliseconds limit) {
    SubprocessOptions options;
    options.executable = shell;
    options.arguments = loginshell::commandArguments(shell, script, flags);
    options.standardInput = std::nullopt;  // /dev/null: a start-up file that reads input gets EOF
    options.timeout = limit;               // ends the shell's whole process group
    auto result = runSubprocess(options);
    // A shell that could not be run gives empty text and no timeout, so it reads as no tools
    // found.
    if (!result) return {};
    return {result->standardOutput, result->timedOut};
}

}  // namespace

std::string versionScript(const std::vector<std::string>& names) {
    std::string script;
    for (const auto& n : names) {
        if (!script.empty()) script += "; ";
        // Prints the name, a tab and the first line of its version output; a tool that prints no
        // version still gives its name and the tab. The semicolons let the script go on after a
        // name that is not found.
        script += "if command -v " + n + " >/dev/null 2>&1; then printf '%s\\t%s\\n' " + n + " \"$(" + n +
                  " --version 2>/dev/null | head -1)\"; fi";
    }
    return script;
}

std::map<std::string, std::string> parseVersions(const std::string& output) {
    std::map<std::string, std::string> found;
    for (const auto& line : agentProbeLines(output)) {
        // Only the first tab splits, so later ones stay in the version. A line without a tab
        // becomes a name with an empty version, and the last line for a name wins.
        auto tab = line.find('\t');
        if (tab == std::string::npos) found[line] = "";
        else found[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return found;
}

Versions probeVersions(const std::vector<std::string>& names, const std::string& shell,
                       std::chrono::milliseconds limit) {
    // The i makes the shell interactive, so start-up files such as .zshrc are read and a PATH set
    // there counts. countInstalled runs without it.
    auto out = agentProbeShell(shell, "-lic", versionScript(names), limit);
    // What a shell cut off at its limit printed may be half a line: nothing of it counts.
    if (out.timedOut) return {{}, true};
    return {parseVersions(out.text), false};
}

std::string presenceScript(const std::vector<std::string>& names) {
    std::string script;
    for (const auto& n : names) {
        if (!script.empty()) script += "; ";
        script += "command -v " + n + " >/dev/null 2>&1 && echo " + n;
    }
    return script;
}

std::set<std::string> parsePresence(const std::string& output) {
    auto lines = agentProbeLines(output);
    return {lines.begin(), lines.end()};
}

int countInstalled(const std::vector<std::string>& names, const std::string& shell, std::chrono::milliseconds limit) {
    auto out = agentProbeShell(shell, "-lc", presenceScript(names), limit);
    // A timeout counts as nothing found, so the result is 0 and not a partial count.
    auto found = out.timedOut ? std::set<std::string>{} : parsePresence(out.text);
    int count = 0;
    // Counting the names asked for, not the lines found, keeps other start-up output out of the
    // total.
    for (const auto& n : names)
        if (found.count(n)) ++count;
    return count;
}

}  // namespace kestrune::AgentProbe
