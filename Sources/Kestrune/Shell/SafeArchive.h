#pragma once
// Reads and writes gzip-compressed tar archives in process. Extraction refuses, before writing
// anything, every member that is a link, a device or other special file, has an absolute name or
// a ".." component; only plain files and folders come out, without set-id bits.
#include <filesystem>
#include <string>

#include "Support/Result.h"

namespace kestrune::SafeArchive {

// Every entry of `folder`, stored as "./name" relative to it.
Result<void, std::string> createTarGz(const std::filesystem::path& archive, const std::filesystem::path& folder);
// Into an existing, empty folder.
Result<void, std::string> extractTarGz(const std::filesystem::path& archive, const std::filesystem::path& into);

}  // namespace kestrune::SafeArchive
