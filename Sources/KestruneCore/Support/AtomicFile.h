#pragma once
// Files are written to a temporary file in the same folder, flushed, given their mode and renamed
// over the target, so a reader sees the old contents or the new ones, never half of them.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "Support/Result.h"
#include "Support/UniqueFD.h"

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
// The most a whole-file read takes, by the kind of file: anything longer is not one of its kind.
namespace caps {
inline constexpr size_t word = size_t(4) << 10;       // a status word, a process's line in /proc
inline constexpr size_t record = size_t(256) << 10;   // a small record: a server's address and token
inline constexpr size_t document = size_t(8) << 20;   // settings, session lists and other JSON documents
inline constexpr size_t large = size_t(64) << 20;     // stores that grow, downloaded archives, logs
}  // namespace caps

// The whole file, or nothing when it cannot be read. Files are opened without blocking and only a
// regular one is read: a FIFO or a device in its place, a folder, or a file longer than maxBytes
// is an error that names the file.
std::optional<std::string> read(const std::filesystem::path& path, size_t maxBytes = caps::document);
Result<std::string, FileError> readOrError(const std::filesystem::path& path, size_t maxBytes = caps::document);
// The file opened for reading as read() opens it, for callers that read it in parts.
Result<UniqueFD, FileError> openRegular(const std::filesystem::path& path);
// At most maxBytes from offset (a file shorter than that gives what it has): a head or a chunk.
Result<std::string, FileError> readPart(const std::filesystem::path& path, uint64_t offset, size_t maxBytes);
// At most the last maxBytes of the file.
Result<std::string, FileError> readTail(const std::filesystem::path& path, size_t maxBytes);
// Creates the folder and its parents; true when it exists afterwards.
bool createDirectories(const std::filesystem::path& path, mode_t mode = 0755);
// The folder, made or found, readable by this user only (its missing parents get 0755); a folder
// owned by someone else, or shared (sticky, as /tmp), keeps its mode. True when it exists afterwards.
bool makePrivateFolder(const std::filesystem::path& path);

}  // namespace files
}  // namespace kestrune
