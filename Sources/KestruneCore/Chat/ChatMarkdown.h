#pragma once
// A chat message cut into prose and fenced code blocks.
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::ChatMarkdown {

struct Block {
    enum class Kind { prose, code };
    Kind kind = Kind::prose;
    std::string text;
    bool operator==(const Block&) const = default;
};

std::vector<Block> blocks(std::string_view text);

}  // namespace kestrune::ChatMarkdown
