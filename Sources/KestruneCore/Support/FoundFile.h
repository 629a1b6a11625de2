#pragma once
// Files the app reads because it finds them (a note, a skill, a kept screen, a file the user
// picked): each kind has a limit, and one left out is told in a line a user can read.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "Support/Result.h"

namespace kestrune::foundfile {

// "10.9 MB", "64 KB"; a file's size is rounded up, so that one past a limit never reads as it.
std::string sizeText(uintmax_t bytes, bool roundUp);

// The file's text, or why it is not read as a clause ("it is 10.9 MB, more than the 1.0 MB a
// note may hold", "it is not a regular file", "it is not UTF-8 text"). `holder` names the kind
// ("a note"). A file past the limit is not opened; a FIFO never blocks the reader.
Result<std::string, std::string> readText(const std::filesystem::path& file, size_t maxBytes, std::string_view holder,
                                          bool utf8 = true);

}  // namespace kestrune::foundfile
