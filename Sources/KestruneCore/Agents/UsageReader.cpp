/*
 * Reads what was appended to a log since the last call and hands back its complete lines as
 * repaired UTF-8. Three members carry over between calls: the byte offset, the unfinished last
 * line and whether an overlong line is being skipped. A reset can come with the outcome unchanged,
 * when the shorter file holds no complete line yet.
 */
#include "Agents/UsageReader.h"

#include <cstdio>

#include "Support/AtomicFile.h"
#include "Support/Unicode.h"

namespace kestrune {

AppendedLines::Batch AppendedLines::readFrom(const std::filesystem::path& file) {
    Batch batch;
    // Opened as every outside file is: a FIFO or a device where the log should be is not read.
    auto fd = files::openRegular(file);
    if (!fd) return batch;
    std::FILE* f = ::fdopen(fd->get(), "rb");
    if (!f) return batch;
    // The stream owns the descriptor from here; keeping it in fd as well would close it twice.
    fd->release();
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{f};

    uint64_t length = 0;
    if (::fseeko(f, 0, SEEK_END) == 0) {
        const off_t end = ::ftello(f);
        length = end < 0 ? 0 : static_cast<uint64_t>(end);
    }
    if (length < offset_) {
        offset_ = 0;
        partial_.clear();
        skipping_ = false;
        batch.reset = true;
    }
    // Done before partial_ is moved out, so a failed seek keeps the pending text.
    if (::fseeko(f, static_cast<off_t>(offset_), SEEK_SET) != 0) return batch;

    // Complete lines, then the unfinished one; only that one is bounded as it grows.
    std::string data = std::move(partial_);
    partial_.clear();
    size_t lineStart = 0;
    char buffer[65536];
    for (;;) {
        const size_t n = std::fread(buffer, 1, sizeof buffer, f);
        if (n == 0) break;
        offset_ += n;
        std::string_view chunk(buffer, n);
        if (skipping_) {
            const size_t end = chunk.find('\n');
            if (end == std::string_view::npos) continue;
            chunk.remove_prefix(end + 1);
            skipping_ = false;
        }
        data.append(chunk);
        // With 10 bytes carried over and the chunk "ab\ncd", lineStart is 15 - 5 + 2 + 1 = 13, the
        // index of "c".
        if (const size_t feed = chunk.rfind('\n'); feed != std::string_view::npos)
            lineStart = data.size() - chunk.size() + feed + 1;
        if (data.size() - lineStart > maxLineBytes) {
            data.resize(lineStart);
            skipping_ = true;
        }
        if (n < sizeof buffer) break;
    }
    partial_ = data.substr(lineStart);
    data.resize(lineStart);
    if (data.empty()) return batch;

    // Repaired only once lines are whole, so a character split between two reads is not damaged.
    const std::string text = unicode::repairedUTF8(data);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) batch.lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    batch.outcome = Outcome::lines;
    return batch;
}

}  // namespace kestrune
