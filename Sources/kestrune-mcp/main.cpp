#include <cstdio>

int main(int, char**) {
    std::fprintf(stderr, "usage: kestrune-mcp (speaks MCP on standard input and output)\n");
    return 1;
}
