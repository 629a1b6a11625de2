#pragma once
// Parts joined with a separator between each two.
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::text {

inline std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

}  // namespace kestrune::text
