#pragma once
// Takes the daemon's size marks out of a pane's output, for readers of the program's own bytes:
// the daemon puts a mark where the size changed, which can fall inside a character the program
// wrote in two pieces. A mark split across reads is held back until it is whole.
#include <string>
#include <string_view>

namespace kestrune {

class PTYSizeMarkFilter {
public:
    // The output of `chunk` without marks; what could still become one stays for the next call.
    std::string feed(std::string_view chunk);
    // What was held back, at the end of the stream.
    std::string finish();

private:
    std::string held_;
};

}  // namespace kestrune
