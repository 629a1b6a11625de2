#pragma once
// Takes the daemon's size marks out of a pane's output, for readers of the program's own bytes:
// the daemon puts a mark where the size changed, which can fall inside a character or a control
// sequence the program wrote in two pieces. A mark split across reads is held back until it is
// whole.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

class PTYSizeMarkFilter {
public:
    struct Mark {
        size_t at;           // where it stood in the output without marks
        int64_t rows, cols;  // 0 and 0 when it does not hold two numbers
    };

    // The output of `chunk` without marks; what could still become one stays for the next call.
    std::string feed(std::string_view chunk);
    // The same into `out`, the marks found appended to `marks`. Returns `chunk` itself (nothing
    // copied) when it holds no mark and nothing is held back.
    std::string_view filter(std::string_view chunk, std::string& out, std::vector<Mark>& marks);
    // What was held back, at the end of the stream.
    std::string finish();
    bool holding() const { return !held_.empty(); }

private:
    std::string held_;
};

}  // namespace kestrune
