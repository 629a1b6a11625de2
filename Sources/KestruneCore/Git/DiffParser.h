#pragma once
// Reads the unified diff text that `git diff` prints into files, hunks and lines.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Git/DiffFile.h"

namespace kestrune::DiffParser {

// Never fails: text that is not a diff gives an empty list or files with fewer hunks.
std::vector<DiffFile> parse(std::string_view text);

// A path as git writes it in headers: C-quoted ("\"a/caf\\303\\251\"") or plain.
// Quoted text is unquoted to its bytes; nothing when the quoting is malformed.
std::optional<std::string> unquotePath(std::string_view text);

}  // namespace kestrune::DiffParser
