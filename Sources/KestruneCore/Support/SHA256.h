#pragma once
// SHA-256 of a byte string, for the digests other programs compare against.
#include <string>
#include <string_view>

namespace kestrune::sha256 {

// The 64 lowercase hexadecimal digits of the digest.
std::string hex(std::string_view bytes);

}  // namespace kestrune::sha256
