#pragma once
// Turning screen text into voice text: removing markup, cutting a streaming reply into
// speakable pieces, and stripping expressive speech tags.
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

namespace SpeakableText {
std::string clean(std::string_view text);
}  // namespace SpeakableText

namespace SpeechChunker {
struct Chunks {
    std::vector<std::string> chunks;
    size_t newOffset = 0;  // in user-perceived characters
    bool operator==(const Chunks&) const = default;
};
Chunks completedSentences(std::string_view text, size_t offset);
std::string tail(std::string_view text, size_t offset);
}  // namespace SpeechChunker

namespace SpeechTags {
const std::set<std::string>& inlineTags();
const std::set<std::string>& wrappingTags();
std::string strip(std::string_view text);
}  // namespace SpeechTags

}  // namespace kestrune
