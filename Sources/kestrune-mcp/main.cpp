#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iostream>
#include <string_view>

#include "MCPServer.h"
#include "MemoryBridge.h"
#include "Support/AppPaths.h"
#include "KestruneVersion.h"

namespace {

constexpr const char* usage =
    "kestrune-mcp — an MCP server over standard input and output: each tool call of an agent\n"
    "becomes one request to the running Kestrune application over its automation socket.\n"
    "\n"
    "USAGE:\n"
    "  kestrune-mcp                serve MCP on standard input and output (one message per line)\n"
    "  kestrune-mcp --memory FILE  serve the memory server's tools on standard input and output:\n"
    "                              each message goes to the server FILE (memory-server.json) names\n"
    "                              as it stands then, and only when this user's server holds its port\n"
    "  kestrune-mcp -h | --help    this text\n"
    "  kestrune-mcp --version      the version\n"
    "\n"
    "A tool call that fails is answered as an MCP error to the agent; the server goes on serving.\n"
    "\n"
    "EXIT STATUS:\n"
    "  0  standard input ended; also help and --version\n"
    "  1  its output could not be written (its reader is gone, or the disk is full)\n"
    "  2  usage error: it takes no arguments but --memory FILE, and nothing was served\n"
    "\n"
    "ENVIRONMENT:\n"
    "  KESTRUNE_ROOT  the instance root whose application it reaches (default: the production app's)\n"
    "  XDG_DATA_HOME  where the production app's root is (~/.local/share when unset)\n"
    "  XDG_RUNTIME_DIR  where the sockets of the default roots are (the root itself when unset)\n"
    "\n"
    "FILES:\n"
    "  ~/.local/share/Kestrune/      the production app's instance root\n"
    "  $XDG_RUNTIME_DIR/Kestrune/kestrune.sock  the production application's automation socket\n"
    "  $KESTRUNE_ROOT/kestrune.sock  the application's automation socket, for a root set elsewhere\n"
    "\n"
    "See also: kestrune(1), Kestrune(1).";

bool asks(int argc, char** argv, std::initializer_list<std::string_view> names) {
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--") return false;
        for (auto n : names)
            if (a == n) return true;
    }
    return false;
}

// Help and the version are its whole answer: one that cannot be written (a full disk) is a failure.
int answer(const char* text) {
    if (std::puts(text) >= 0 && std::fflush(stdout) == 0) return 0;
    std::fprintf(stderr, "kestrune-mcp: cannot write to standard output: %s\n", std::strerror(errno));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (asks(argc, argv, {"--version"})) return answer("kestrune-mcp " KESTRUNE_VERSION);
    if (asks(argc, argv, {"-h", "--help"})) return answer(usage);
    std::ios::sync_with_stdio(false);
    if (argc == 3 && std::string_view(argv[1]) == "--memory" && argv[2][0] != '\0')
        return kestrune::mcp::MemoryBridge(argv[2]).run();
    // It takes no other arguments: anything given is a mistake to show, not to serve past.
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--" && i == argc - 1) break;
        std::fprintf(stderr, "kestrune-mcp: %s%s\nusage: kestrune-mcp\n",
                     a.rfind("-", 0) == 0 && a != "--" ? "unknown option: " : "unexpected argument: ",
                     a == "--" ? argv[i + 1] : argv[i]);
        return 2;
    }
    kestrune::AppPaths::useSharedRootUnlessSet();
    return kestrune::mcp::MCPServer().run();
}
