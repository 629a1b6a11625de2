#include <iostream>

#include "Automation/AppPaths.h"
#include "MCPServer.h"

int main() {
    std::ios::sync_with_stdio(false);
    kestrune::AppPaths::useSharedRootUnlessSet();
    return kestrune::mcp::MCPServer().run();
}
