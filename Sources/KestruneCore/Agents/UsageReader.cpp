#include "Agents/UsageReader.h"

#include <cstdio>

#include "Support/Unicode.h"

namespace kestrune {

AppendedLines::Batch AppendedLines::readFrom(const std::filesystem::path& file) {
    Batch batch;
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return batch;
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
        batch.reset = true;
    }
    if (::fseeko(f, static_cast<off_t>(offset_), SEEK_SET) != 0) return batch;

    std::string fresh;
    char buffer[65536];
    for (;;) {
        const size_t n = std::fread(buffer, 1, sizeof buffer, f);
        if (n > 0) fresh.append(buffer, n);
        if (n < sizeof buffer) break;
    }
    if (std::ferror(f) || fresh.empty()) return batch;
    offset_ += fresh.size();

    std::string data = std::move(partial_);
    data += fresh;
    partial_.clear();
    const size_t lastFeed = data.rfind('\n');
    if (lastFeed == std::string::npos) {
        partial_ = std::move(data);
        return batch;
    }
    partial_ = data.substr(lastFeed + 1);
    data.resize(lastFeed + 1);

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
