#include "Agents/PaneShellStartup.h"

#include <sstream>
#include <vector>

#include "Agents/AgentStatusArtifacts.h"
#include "Support/AtomicFile.h"
#include "Workspace/ShellQuoting.h"

namespace kestrune::PaneShellStartup {

namespace fs = std::filesystem;

fs::path bashURL(const fs::path& root) { return root / "pane-bashrc"; }
fs::path shURL(const fs::path& root) { return root / "pane-shrc"; }

namespace {

// Last, so neither the profiles nor the user's own startup file can take the folder out again.
std::string frontOfPATH(const fs::path& folder) {
    const std::string q = shellQuoted(folder.string());
    return "case \":$PATH:\" in\n  :" + q + ":*) ;;\n  *) PATH=" + q + ":$PATH; export PATH ;;\nesac\n";
}

}  // namespace

std::string bashBody(const fs::path& commandFolder) {
    return "# Kestrune: a terminal pane's bash reads a login shell's startup files, then keeps its command folder first.\n"
           "if [ -r /etc/profile ]; then . /etc/profile; fi\n"
           "if [ -r ~/.bash_profile ]; then . ~/.bash_profile\n"
           "elif [ -r ~/.bash_login ]; then . ~/.bash_login\n"
           "elif [ -r ~/.profile ]; then . ~/.profile\n"
           "fi\n" +
           frontOfPATH(commandFolder);
}

std::string shBody(const fs::path& commandFolder, const fs::path& self) {
    // The user's own ENV file is the one their profile names, else the one they started with.
    return "# Kestrune: a terminal pane's sh reads a login shell's startup files, then keeps its command folder first.\n"
           "if [ -r /etc/profile ]; then . /etc/profile; fi\n"
           "if [ -r \"$HOME/.profile\" ]; then . \"$HOME/.profile\"; fi\n"
           "if [ \"${ENV-}\" = " + shellQuoted(self.string()) + " ]; then ENV=${KESTRUNE_SH_ENV-}; fi\n"
           "unset KESTRUNE_SH_ENV\n"
           "if [ -n \"${ENV-}\" ]; then export ENV; if [ -r \"$ENV\" ]; then . \"$ENV\"; fi; else unset ENV; fi\n" +
           frontOfPATH(commandFolder);
}

namespace {

// A pane may start before the artefacts are provisioned; a shell on a missing startup file would
// read none of the user's.
bool present(const fs::path& file, const std::string& body) {
    std::error_code ec;
    if (fs::is_regular_file(file, ec)) return true;
    files::createDirectories(file.parent_path(), 0700);
    return bool(files::writeAtomically(file, body, 0600));
}

}  // namespace

std::string command(const std::string& command, const fs::path& root) {
    std::istringstream in(command);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    if (words.empty() || words[0].find_first_of("'\"\\$`") != std::string::npos) return command;
    bool login = false;
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "-il" || w == "-li" || w == "-l" || w == "--login") login = true;
        else if (w != "-i") return command;
    }
    if (!login) return command;
    const std::string& shell = words[0];
    const std::string name = fs::path(shell).filename().string();
    const fs::path folder = AgentStatusArtifacts::commandShimDirectory(root);
    if (name == "bash") {
        if (!present(bashURL(root), bashBody(folder))) return command;
        return shellQuoted(shell) + " --rcfile " + shellQuoted(bashURL(root).string()) + " -i";
    }
    // sh reads its ENV file only as an interactive shell; `env` keeps the pane's outer shell
    // from reading ours too.
    if (name == "sh" || name == "dash") {
        if (!present(shURL(root), shBody(folder, shURL(root)))) return command;
        return "/usr/bin/env KESTRUNE_SH_ENV=\"${ENV-}\" ENV=" + shellQuoted(shURL(root).string()) + " " + shellQuoted(shell) + " -i";
    }
    return command;
}

}  // namespace kestrune::PaneShellStartup
