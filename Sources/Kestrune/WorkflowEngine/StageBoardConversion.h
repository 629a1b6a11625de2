#pragma once
// The command-line tool that converts a stored stage board into a linked board in place.
#include <cstdio>
#include <string>

namespace kestrune::StageBoardConversion {

// 0 converted and saved, 1 no such board, 2 refused; messages on the given streams.
int run(const std::string& project, const std::string& boardName, std::FILE* out = stdout, std::FILE* err = stderr);

}  // namespace kestrune::StageBoardConversion
