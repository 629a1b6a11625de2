#pragma once
// Included once by each harness's main file. libFuzzer's default longest input (the longest
// seed, else 4096 bytes) stays short of what reaches the JSON reader's nesting limit with room
// around it, so unless -max_len is given, inputs may be this long.
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    for (int i = 1; i < *argc; ++i)
        if (std::strncmp((*argv)[i], "-max_len=", 9) == 0) return 0;
    static std::vector<char*> args;
    static char maxLen[] = "-max_len=16384";
    args.assign(*argv, *argv + *argc);
    args.push_back(maxLen);
    args.push_back(nullptr);
    *argc += 1;
    *argv = args.data();
    return 0;
}
