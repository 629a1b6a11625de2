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

// Creates missing parent folders (mode 0755 unless given) and replaces the target atomically.
Result<void, FileError> writeAtomically(const std::filesystem::path& path, std::string_view contents,
                                        std::optional<mode_t> mode = std::nullopt);
// The whole file, or nothing when it cannot be read.
std::optional<std::string> read(const std::filesystem::path& path);
Result<std::string, FileError> readOrError(const std::filesystem::path& path);
// Creates the folder and its parents; true when it exists afterwards.
bool createDirectories(const std::filesystem::path& path, mode_t mode = 0755);

}  // namespace files
}  // namespace kestrune
