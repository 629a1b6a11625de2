#pragma once
// The common shape of the readers that total an agent's token usage from its own log: bound to
// one file, they remember how far they have read and on each call consume only what was
// appended since.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Agents/TokenUsage.h"

namespace kestrune {

class UsageReader {
public:
    virtual ~UsageReader() = default;
    // The session's usage as far as the log has been read; never fails.
    virtual TokenUsage read() = 0;
};

// The incremental part every usage reader shares: offset, unfinished last line, reset on
// truncation.
class AppendedLines {
public:
    enum class Outcome {
        unchanged,  // nothing new (or the file could not be read): keep the current result
        lines,      // complete lines arrived
    };
    struct Batch {
        Outcome outcome = Outcome::unchanged;
        bool reset = false;  // the file got shorter: the caller starts over before using lines
        std::vector<std::string> lines;
    };

    // A line longer than this (a program writing on without a line end) is skipped to its end
    // instead of kept.
    static constexpr size_t maxLineBytes = size_t(4) << 20;

    Batch readFrom(const std::filesystem::path& file);

    uint64_t offset() const { return offset_; }
    const std::string& partial() const { return partial_; }

private:
    uint64_t offset_ = 0;
    std::string partial_;
    bool skipping_ = false;  // inside a line past maxLineBytes
};

}  // namespace kestrune
