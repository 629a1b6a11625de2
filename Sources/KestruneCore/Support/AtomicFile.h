#pragma once
// Files are written to a temporary file in the same folder, flushed, given their mode and renamed
// over the target, so a reader sees the old contents or the new ones, never half of them.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "Support/Result.h"

namespace kestrune {

struct FileError {
    std::string message;
    bool operator==(const FileError&) const = default;
};

namespace files {

// Creates missing parent folders (0755, or 0700 for a file only its owner may read) and replaces
// the target atomically.
Result<void, FileError> writeAtomically(const std::filesystem::path& path, std::string_view contents,
                                        std::optional<mode_t> mode = std::nullopt);
// The whole file, or nothing when it cannot be read.
std::optional<std::string> read(const std::filesystem::path& path);
Result<std::string, FileError> readOrError(const std::filesystem::path& path);
// Creates the folder and its parents; true when it exists afterwards.
bool createDirectories(const std::filesystem::path& path, mode_t mode = 0755);
// The folder, made or found, readable by this user only (its missing parents get 0755); a folder
// owned by someone else, or shared (sticky, as /tmp), keeps its mode. True when it exists afterwards.
bool makePrivateFolder(const std::filesystem::path& path);

}  // namespace files
}  // namespace kestrune
