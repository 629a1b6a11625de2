#pragma once
// Turns a terminal pane's raw output, chunk by chunk, into clean transcript lines: escape
// sequences stripped, overwritten progress lines followed, partial lines dropped on redraws.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

class TranscriptCaptureBuffer {
public:
    // Without a pending limit it is the larger of 4 × maxLineLength and 2048; both are at least 1.
    explicit TranscriptCaptureBuffer(int maxLineLength, std::optional<int> maxPendingLength = std::nullopt);

    int maxLineLength() const { return maxLineLength_; }
    int maxPendingLength() const { return maxPendingLength_; }

    std::vector<std::string> append(const std::string& text);
    std::optional<std::string> flush();

private:
    enum class EscapeState { normal, escape, csi, osc, oscEscape };

    void handOut(std::vector<std::string>& lines);
    void clearPending();
    // Line assembly of one scalar of the scanner's clean text.
    void assemble(char32_t c, std::vector<std::string>& lines);
    // A run of printable ASCII in the normal state: the same as assembling it byte by byte.
    void assemblePrintable(std::string_view run, std::vector<std::string>& lines);

    int maxLineLength_;
    int maxPendingLength_;
    std::string pending_;  // UTF-8, whole scalars
    int pendingLength_ = 0;
    bool pendingCarriageReturn_ = false;
    std::u32string csiParameters_;
    EscapeState escapeState_ = EscapeState::normal;
};

}  // namespace kestrune
