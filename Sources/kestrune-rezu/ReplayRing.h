#pragma once
// The most recent output of a pane. It holds up to 1 MiB; output that takes it past 1 MiB cuts
// it to its last 512 KiB, from the first escape or line feed in them (within 64 KiB), so that a
// replay never starts inside an escape sequence. The bytes live in one circular buffer whose address space is reserved
// up front but whose pages the kernel commits only as output first reaches them, so a pane that
// printed a prompt costs a page and a full ring 1 MiB. Appending never moves retained bytes.
//
// Positions are absolute stream offsets (bytes appended since the ring was made), so a reader
// can hold its place across appends as long as it stays within the retained bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <sys/uio.h>

namespace kestrune {

class ReplayRing {
public:
    static constexpr size_t capacity = 1'048'576;
    static constexpr size_t keepAfterCut = 524'288;

    ReplayRing();
    ~ReplayRing();
    ReplayRing(const ReplayRing&) = delete;
    ReplayRing& operator=(const ReplayRing&) = delete;

    void append(std::string_view bytes);
    // Up to two spans where the next `maxBytes` (at most `capacity`) bytes go; fill a prefix
    // of them and `commit` its length. Nothing retained is overwritten.
    int writableSpans(size_t maxBytes, iovec spans[2]);
    void commit(size_t bytes);

    size_t size() const { return size_; }
    uint64_t end() const { return end_; }
    uint64_t start() const { return end_ - size_; }
    // Up to two spans of the retained bytes from stream offset `from` (clamped) to the end.
    int readableSpans(uint64_t from, iovec spans[2]) const;
    // A copy of the retained bytes, oldest first.
    std::string bytes() const;

private:
    void populateThrough(size_t offset);

    char* storage_ = nullptr;
    size_t populated_ = 0;  // bytes from the start of the storage whose pages are committed
    uint64_t end_ = 0;
    size_t size_ = 0;
};

}  // namespace kestrune
