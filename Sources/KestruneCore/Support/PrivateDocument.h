#pragma once
// A JSON document a feature keeps for itself, one file per item in a folder of its own: written
// whole and atomically, readable by its owner alone, and read back only as an object of the format
// version it was written in.
#include <filesystem>
#include <optional>

#include "Support/AtomicFile.h"
#include "Support/JSON.h"

namespace kestrune::privatedocument {

// Writes `doc` into `file`, creating `folder` (0700) first; invalid UTF-8 in it is replaced, never
// a reason to lose the rest.
Result<void, FileError> write(const std::filesystem::path& folder, const std::filesystem::path& file, const Json& doc);
// None when no regular file is there; a null Json when there is one but it is no JSON object of
// `version` (unreadable, not JSON, another version).
std::optional<Json> read(const std::filesystem::path& file, int version);
// Removes the file if it is there.
void remove(const std::filesystem::path& file);

}  // namespace kestrune::privatedocument
