/*
 * Turns the daemon's command line into a printed text, a refusal with status 2, or a running
 * daemon. main first scans the words for a version or help request, then gives the whole line to a
 * strict parser, and a line that fails there ends the program before the process is prepared or a
 * socket is touched. The parsed options carry the one choice serving needs: the socket named on
 * the line, or else the default path.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "DaemonEntry.h"
#include "KestruneVersion.h"

namespace {

constexpr const char* usage =
    "kestrune-ptyd — the terminal-session daemon of Kestrune: it owns every pane's terminal, so\n"
    "agents keep running while the application is closed. The application starts it as needed.\n"
    "\n"
    "USAGE:\n"
    "  kestrune-ptyd [--socket <path>]   serve on <path> (default: rezu.sock in the instance root's\n"
    "                                    runtime folder)\n"
    "  kestrune-ptyd --self-test         run the built-in self-test and exit\n"
    "  kestrune-ptyd -h | --help         this text\n"
    "  kestrune-ptyd --version           the version\n"
    "\n"
    "EXIT STATUS:\n"
    "  0  the self-test passed; also help and --version (a daemon that serves runs until it is stopped)\n"
    "  1  it could not serve on the socket (another daemon holds it, or its folder cannot be made),\n"
    "     the self-test failed, or its help or version could not be written\n"
    "  2  usage error: the command line is wrong, and nothing was started\n"
    "\n"
    "ENVIRONMENT:\n"
    "  KESTRUNE_REZU_SOCKET  the socket served without --socket, when set and not empty\n"
    "  KESTRUNE_ROOT         the instance root, whose rezu.sock is served otherwise\n"
    "  XDG_RUNTIME_DIR       the runtime folder of the default roots (the root itself when unset)\n"
    "  XDG_STATE_HOME        the state folder of the default roots (~/.local/state when unset)\n"
    "\n"
    "FILES:\n"
    "  $XDG_RUNTIME_DIR/Kestrune/rezu.sock  the socket served by default (Kestrune-dev for a\n"
    "                            development build; $KESTRUNE_ROOT/rezu.sock for a root set elsewhere)\n"
    "  $XDG_STATE_HOME/Kestrune/rezu.log  its log (beside any other socket)\n"
    "\n"
    "See also: kestrune ps, kestrune kill, kestrune stop-all.";

// Help and version are answered before anything starts; "--" ends the options.
bool asks(int argc, char** argv, std::initializer_list<std::string_view> names) {
    // The scan knows nothing of option values, so "--socket --help" prints the help and does not
    // serve on a socket called --help.
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--") return false;
        for (auto n : names)
            if (a == n) return true;
    }
    return false;
}

// An unset socket means --socket was not given, and main then takes the default path. An empty
// path is refused before it could be stored here.
struct Options {
    bool selfTest = false;
    std::optional<std::string> socket;
};

// Every argument is one the daemon takes, or nothing starts: a mistyped flag must not serve on
// a socket nobody asked for.
std::optional<Options> parse(int argc, char** argv) {
    Options options;
    // Prints the reason and the short usage, and returns the empty result, so each check can
    // refuse in one return statement.
    auto refuse = [](const std::string& message) -> std::optional<Options> {
        std::fprintf(stderr, "kestrune-ptyd: %s\nusage: kestrune-ptyd [--socket <path>] | --self-test\n",
                     message.c_str());
        return std::nullopt;
    };
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--self-test") {
            options.selfTest = true;
        } else if (a == "--socket" || a.rfind("--socket=", 0) == 0) {
            std::string value;
            if (a == "--socket") {
                if (i + 1 >= argc) return refuse("--socket requires a value");
                // The next word is taken whatever it looks like, and the index moves past it:
                // "--socket --self-test" names a socket and does not ask for the self-test.
                value = argv[++i];
            } else {
                // Nine characters are the length of "--socket=", so "--socket=/a=b" gives "/a=b".
                value = std::string(a.substr(9));
            }
            if (value.empty()) return refuse("--socket requires a path, not an empty word");
            // Asks whether a path is stored, not whether it differs, so the same path given twice
            // is refused too.
            if (options.socket) return refuse("--socket is given twice");
            options.socket = value;
        } else if (a.rfind("-", 0) == 0) {
            return refuse("unknown option: " + std::string(a));
        } else {
            return refuse("unexpected argument: " + std::string(a));
        }
    }
    // Checked after the loop, so the two options conflict in either order.
    if (options.selfTest && options.socket) return refuse("--self-test runs on a socket of its own; drop --socket");
    return options;
}

// Help and the version are its whole answer: one that cannot be written (a full disk) is a failure.
int answer(const char* text) {
    // puts may only fill the buffer, so the flush is what brings a write error to light while the
    // status can still tell of it.
    if (std::puts(text) >= 0 && std::fflush(stdout) == 0) return 0;
    std::fprintf(stderr, "kestrune-ptyd: cannot write to standard output: %s\n", std::strerror(errno));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // The version is asked for first, so a line with both --version and --help prints the version.
    if (asks(argc, argv, {"--version"})) return answer("kestrune-ptyd " KESTRUNE_VERSION);
    if (asks(argc, argv, {"-h", "--help"})) return answer(usage);
    auto options = parse(argc, argv);
    if (!options) return 2;
    kestrune::prepareDaemonProcess();
    if (options->selfTest) kestrune::runSelfTest();
    return kestrune::serveDaemon(options->socket ? *options->socket : kestrune::defaultSocketPath());
}
