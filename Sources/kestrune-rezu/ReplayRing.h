#pragma once
// The most recent output of a pane. It grows to 1 MiB and is then cut to its last 512 KiB, so
// the copy of a cut happens at most once per 512 KiB of output.
#include <cstddef>
#include <string>
#include <string_view>

namespace kestrune {

class ReplayRing {
public:
    static constexpr size_t capacity = 1'048'576;
    static constexpr size_t keepAfterCut = 524'288;

    void append(std::string_view bytes);
    const std::string& bytes() const { return bytes_; }
    size_t size() const { return bytes_.size(); }

private:
    std::string bytes_;
};

}  // namespace kestrune
