#include <iostream>

#include "MCPServer.h"
#include "Support/AppPaths.h"

int main() {
    std::ios::sync_with_stdio(false);
    kestrune::AppPaths::useSharedRootUnlessSet();
    return kestrune::mcp::MCPServer().run();
}
