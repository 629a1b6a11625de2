#include <cstdio>

int main(int, char**) {
    std::fprintf(stderr, "usage: kestrune-ptyd [--socket <path>] [--self-test]\n");
    return 1;
}
