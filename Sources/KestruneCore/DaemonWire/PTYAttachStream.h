#pragma once
// One open streaming connection to a daemon: an attach stream of terminal output or a status
// subscription. Every stream of the process is read by one shared reader thread, so a window of
// many panes keeps no thread per pane. A stream's callbacks run on that thread, one at a time and
// in order; each must return soon (it stops every other stream while it runs), so a consumer that
// cannot take more pauses its stream and resumes it once it has room. Closing ends the stream:
// its end callback has run, exactly once and after the last chunk, when close() returns (except
// when close() is called on the reader thread itself). The descriptor is released once the
// reader is done with it, so it never reads a descriptor number reused by another connection.
#include <functional>
#include <memory>

namespace kestrune {

class PTYAttachStream {
public:
    // What a chunk's callback asks for next.
    enum class Next { more, pause, stop };
    using ChunkHandler = std::function<Next(const char* bytes, size_t size)>;

    explicit PTYAttachStream(int fd);
    // Closes the stream and waits for its end.
    ~PTYAttachStream();
    PTYAttachStream(const PTYAttachStream&) = delete;
    PTYAttachStream& operator=(const PTYAttachStream&) = delete;

    int fd() const;
    // Starts reading on the shared reader thread: `onChunk` for every read, `onEnd` once at end of
    // file, on an error, on a `stop` or on close(). Once per stream.
    void startReader(ChunkHandler onChunk, std::function<void()> onEnd);
    // Reading again after a chunk's callback asked for a pause; safe from any thread, and nothing
    // when the stream is not paused.
    void resume();
    // Safe from any thread and any number of times.
    void close();
    bool isClosed() const;

    struct Entry;

private:
    std::shared_ptr<Entry> entry_;
};

}  // namespace kestrune
