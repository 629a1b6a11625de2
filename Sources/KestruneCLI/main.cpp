#include <cstdio>

int main(int, char**) {
    std::fprintf(stderr, "usage: kestrune <command> [arguments] [--json]\n");
    return 1;
}
