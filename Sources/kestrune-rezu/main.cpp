#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "DaemonEntry.h"
#include "KestruneVersion.h"

namespace {

constexpr const char* usage =
    "kestrune-ptyd — the terminal-session daemon of Kestrune: it owns every pane's terminal, so\n"
    "agents keep running while the application is closed. The application starts it as needed.\n"
    "\n"
    "USAGE:\n"
    "  kestrune-ptyd [--socket <path>]   serve on <path> (default: rezu.sock in the instance root)\n"
    "  kestrune-ptyd --self-test         run the built-in self-test and exit\n"
    "  kestrune-ptyd -h | --help         this text\n"
    "  kestrune-ptyd --version           the version\n"
    "\n"
    "See also: kestrune ps, kestrune kill, kestrune stop-all.";

// Help and version are answered before anything starts; "--" ends the options.
bool asks(int argc, char** argv, std::initializer_list<std::string_view> names) {
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--") return false;
        for (auto n : names)
            if (a == n) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (asks(argc, argv, {"--version"})) {
        std::puts("kestrune-ptyd " KESTRUNE_VERSION);
        return 0;
    }
    if (asks(argc, argv, {"-h", "--help"})) {
        std::puts(usage);
        return 0;
    }
    kestrune::prepareDaemonProcess();
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--self-test") == 0) kestrune::runSelfTest();
    return kestrune::serveDaemon(kestrune::socketArg(argc, argv));
}
