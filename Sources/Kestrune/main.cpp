#include <cstdio>

int main(int, char**) {
    std::fprintf(stderr, "usage: Kestrune [options]\n");
    return 1;
}
