#pragma once
// Inside the emulator only: its cells' flags and colours, and how a chunk the guard let through
// reaches libvterm (TerminalEmulatorSequences.cpp follows the sequences, TerminalDirectText.cpp
// the text).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <vterm.h>

#include "Platform/TerminalEmulator.h"

namespace kestrune {

namespace {

static_assert(sizeof(VTermColor) == sizeof(uint32_t));

[[maybe_unused]] uint32_t pack(const VTermColor& c) {
    uint32_t out;
    std::memcpy(&out, &c, sizeof out);
    return out;
}

[[maybe_unused]] VTermColor unpack(uint32_t packed) {
    VTermColor c;
    std::memcpy(&c, &packed, sizeof c);
    return c;
}

[[maybe_unused]] void appendUTF8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

struct CsiParams {
    long value[TerminalSequenceGuard::kMaxParameters];
    bool more[TerminalSequenceGuard::kMaxParameters];  // a ':' sub-parameter follows
    int count = 0;
    long at(int i, long fallback) const { return i < count && value[i] != CSI_ARG_MISSING ? value[i] : fallback; }
};

// As libvterm reads them: every separator starts a parameter, an empty one is missing.
[[maybe_unused]] CsiParams parseCsiParams(std::string_view text) {
    CsiParams p;
    p.value[0] = CSI_ARG_MISSING;
    p.more[0] = false;
    p.count = 1;
    bool has = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            long v = has ? p.value[p.count - 1] : 0;
            p.value[p.count - 1] = std::min(v * 10 + (c - '0'), 65535L);
            has = true;
        } else if ((c == ';' || c == ':') && p.count < TerminalSequenceGuard::kMaxParameters) {
            p.more[p.count - 1] = c == ':';
            p.value[p.count] = CSI_ARG_MISSING;
            p.more[p.count] = false;
            ++p.count;
            has = false;
        }
    }
    return p;
}

constexpr uint32_t kWideTail = 0xFFFFFFFF;

// Cell attributes.
constexpr uint16_t kBold = 1 << 0, kItalic = 1 << 1, kBlink = 1 << 2, kReverse = 1 << 3, kStrike = 1 << 4,
                   kUnderlineShift = 5, kUnderlineMask = 3 << 5, kWide = 1 << 7, kProtected = 1 << 8,
                   kConceal = 1 << 9;

[[maybe_unused]] void dropMarksOf(std::vector<std::pair<int, std::u32string>>& marks, int from, int to) {
    std::erase_if(marks, [&](const auto& m) { return m.first >= from && m.first < to; });
}

// Most rows have no marks: that case costs no call.
[[maybe_unused]] inline void dropMarks(std::vector<std::pair<int, std::u32string>>& marks, int from, int to) {
    if (!marks.empty()) dropMarksOf(marks, from, to);
}

}  // namespace

// One escape sequence of a chunk the guard let through: it stands whole in the chunk.
struct TerminalEmulator::Sequence {
    size_t start = 0, end = 0;
    bool csi = false;
    char leader = 0;        // a CSI's first private marker ('?', '<', '=', '>')
    bool intermediates = false;
    char intermediate = 0;  // the first intermediate byte
    char string = 0;        // ']' for an OSC string, 'P' for a DCS string
    char final = 0;
    std::string_view params;
    static Sequence at(std::string_view chunk, size_t start);
};

// Feeds a chunk to libvterm piece by piece: what comes before a followed sequence goes first, so
// a change takes effect where it stands among the other bytes. Printable ASCII between the
// sequences is written into the cells without libvterm where it would only put glyphs in a row
// (see TerminalDirectText.cpp): libvterm's cursor then lags until the run is closed.
struct TerminalEmulator::Feeder {
    TerminalEmulator& self;
    VTerm* vt;
    std::string_view chunk;
    size_t written = 0;
    size_t shiftFrom = 0;  // SI and SO after this are not yet counted into `followed_.shift`
    // The text between two sequences that give() is handing on: only there is a printable byte
    // a character.
    size_t textFrom = 0, textTo = 0;
    // Text written without libvterm, on one row from `start` to `end`, libvterm's cursor still at
    // `start`; `cell` is its last character's as written.
    struct Run {
        bool open = false;
        int row = 0, start = 0, end = 0;
        char last = 0;
        Cell cell;
    } run;
    void give(size_t upTo);
    void skip(const Sequence& s) {
        give(s.start);
        written = s.end;
    }
    void write(std::string_view bytes);
};

}  // namespace kestrune
