#pragma once
// Stands between a program's output and libvterm's parser. The parser Debian 12 ships (0.1.4)
// writes past its 16-entry argument array on a control sequence with more parameters, loses a
// string split between two writes and may read past its input when a string's ESC \ is split.
// The guard follows the parser's own states across writes and hands on only what it holds
// safely: every escape, control sequence and string whole in one write, at most 16 parameters of
// at most 65535 each, strings up to a limit (longer ones are dropped whole), and of the DCS
// strings only the status queries it answers (any other "$q" query crashes it). C0 controls
// pass as they come, and text as well-formed UTF-8 (ill-formed bytes become U+FFFD, and C1
// controls, which the parser takes for text that moves the cursor back, go); a sequence the
// parser would drop is dropped here.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

class TerminalSequenceGuard {
public:
    static constexpr int kMaxParameters = 16;
    static constexpr uint32_t kMaxParameterValue = 65535;
    static constexpr size_t kMaxIntermediates = 15;  // leader bytes, too
    static constexpr size_t kDefaultStringLimit = 4096;

    // Appends to `out` what the parser may be given for `bytes`; a sequence not yet complete is
    // kept for the next call. Returns `bytes` itself (nothing copied) when it can pass as it is.
    std::string_view filter(std::string_view bytes, std::string& out);

    // The longest OSC string (after "ESC ]") and DCS string passed on.
    void setStringLimits(size_t osc, size_t dcs) {
        oscLimit_ = osc;
        dcsLimit_ = dcs;
    }
    // Forgets a sequence in progress.
    void reset();
    // Whether what it was given ended outside any sequence and character.
    bool atGround() const { return state_ == State::ground && partial_.empty(); }
    // Where in the last filter's output the OSC strings start that the program ended with BEL
    // rather than ESC \ (all are passed on ended with ESC \): their answers end alike.
    const std::vector<size_t>& bellEndedStrings() const { return bellEnded_; }

    // Every escape sequence, control sequence and string in the last filter's output, in order,
    // so the emulator that follows some of them need not look for them again.
    struct Passed {
        uint32_t start, end;  // [start, end) of the output
        // ESC [, then only digits and separators, then the final byte at end - 1.
        bool plain;
    };
    const std::vector<Passed>& passed() const { return passed_; }

private:
    enum class State : uint8_t { ground, escape, csiLeader, csiParams, csiIntermediates, string, stringEscape };
    void step(unsigned char c, std::string& out);
    // The length of the control sequence at `at` when it passes unchanged; 0 otherwise.
    static size_t plainControlSequence(std::string_view bytes, size_t at);
    void endParameter();
    void startString(char kind);
    void endString(std::string& out, bool bell);
    void toGround();
    void appendText(std::string_view text, std::string& out);
    void endText(std::string& out);
    // Appends the sequence held in seq_ whole.
    void pass(std::string& out);

    State state_ = State::ground;
    std::string seq_;  // the sequence so far, as it will be passed on
    size_t intermediates_ = 0;
    int separators_ = 0;
    uint32_t value_ = 0;
    bool hasValue_ = false, droppingParameters_ = false;
    size_t stringLimit_ = 0;
    bool stringTooLong_ = false;
    size_t oscLimit_ = kDefaultStringLimit, dcsLimit_ = kDefaultStringLimit;
    std::string partial_;  // the first bytes of a character the next write completes
    std::vector<size_t> bellEnded_;
    std::vector<Passed> passed_;
};

}  // namespace kestrune
