#include "ReplayRing.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <sys/mman.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace kestrune {

namespace {
constexpr size_t pageBytes = 4'096;
constexpr size_t largestStep = 65'536;
constexpr size_t cutSearchBytes = 65'536;
}  // namespace

ReplayRing::ReplayRing() {
    void* p = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    storage_ = static_cast<char*>(p);
    // A child forked for a new pane execs at once: it needs none of this, and sharing it would
    // write-protect every ring of the daemon until that exec, each page then faulting again.
    ::madvise(storage_, capacity, MADV_DONTFORK);
}

// Pages are committed ahead of the write position in steps that double up to 64 KiB, one call
// a step instead of a fault a page; a pane that printed a prompt still holds a single page.
void ReplayRing::populateThrough(size_t offset) {
    while (populated_ < capacity && offset > populated_) {
        size_t step = std::clamp(populated_, pageBytes, largestStep);
        step = std::min(step, capacity - populated_);
        if (::madvise(storage_ + populated_, step, MADV_POPULATE_WRITE) != 0) {
            populated_ = capacity;  // not offered here: pages come by faults as before
            return;
        }
        populated_ += step;
    }
}

ReplayRing::~ReplayRing() { ::munmap(storage_, capacity); }

int ReplayRing::writableSpans(size_t maxBytes, iovec spans[2]) {
    maxBytes = std::min(maxBytes, capacity);
    size_t offset = size_t(end_ % capacity);
    size_t first = std::min(maxBytes, capacity - offset);
    spans[0] = {storage_ + offset, first};
    if (first == maxBytes) return 1;
    spans[1] = {storage_, maxBytes - first};
    return 2;
}

void ReplayRing::commit(size_t bytes) {
    // Until the first wrap, writes move forward from the start of the storage: the next read,
    // likely as long as this one, lands just past these bytes.
    if (populated_ < capacity)
        populateThrough(std::min(capacity, size_t(end_ % capacity) + bytes + std::min(bytes, pageBytes)));
    end_ += bytes;
    size_ += bytes;
    if (size_ > capacity) {
        size_ = keepAfterCut;
        // A cut anywhere would start a replay inside an escape sequence, whose tail a terminal
        // then prints as text: the retained bytes start at the next escape or line feed.
        const size_t look = std::min(size_, cutSearchBytes);
        const uint64_t from = start();
        for (size_t i = 0; i < look; ++i) {
            const char c = storage_[size_t((from + i) % capacity)];
            if (c == '\x1b' || c == '\n') {
                size_ -= i;
                break;
            }
        }
    }
}

void ReplayRing::append(std::string_view bytes) {
    // More than the ring holds: only its last keepAfterCut bytes remain after the cut.
    if (bytes.size() > capacity) {
        end_ += bytes.size() - keepAfterCut;
        size_ = 0;
        bytes.remove_prefix(bytes.size() - keepAfterCut);
    }
    iovec spans[2];
    int count = writableSpans(bytes.size(), spans);
    std::memcpy(spans[0].iov_base, bytes.data(), spans[0].iov_len);
    if (count == 2) std::memcpy(spans[1].iov_base, bytes.data() + spans[0].iov_len, spans[1].iov_len);
    commit(bytes.size());
}

int ReplayRing::readableSpans(uint64_t from, iovec spans[2]) const {
    from = std::clamp(from, start(), end_);
    size_t length = size_t(end_ - from);
    if (length == 0) return 0;
    size_t offset = size_t(from % capacity);
    size_t first = std::min(length, capacity - offset);
    spans[0] = {storage_ + offset, first};
    if (first == length) return 1;
    spans[1] = {storage_, length - first};
    return 2;
}

std::string ReplayRing::bytes() const {
    iovec spans[2];
    int count = readableSpans(start(), spans);
    std::string out;
    out.reserve(size_);
    for (int i = 0; i < count; ++i) out.append(static_cast<const char*>(spans[i].iov_base), spans[i].iov_len);
    return out;
}

}  // namespace kestrune
