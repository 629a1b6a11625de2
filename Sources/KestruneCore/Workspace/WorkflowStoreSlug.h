#pragma once
// The file-name stem of a project's workflow file: 64-bit FNV-1a of the path's UTF-8 bytes as
// 16 lower-case hexadecimal digits.
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrune {

uint64_t fnv1a64(std::string_view bytes);
std::string workflowStoreSlug(std::string_view projectPath);

}  // namespace kestrune
