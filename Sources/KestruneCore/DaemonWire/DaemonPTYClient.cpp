/*
 * Opens the two long-lived streams to a daemon: a request line is written on a new socket, and
 * what comes back is parsed in a callback on the shared reader thread. The first line received is
 * the daemon's answer, and only once it is accepted does data reach the caller. The stream object
 * has been returned by then, so a refused or unreadable answer shows up as onEOF alone. The
 * parsing state lives in shared strings and flags that the callback keeps alive and only the
 * reader thread touches.
 */
#include "DaemonWire/DaemonPTYClient.h"

#include "Support/UnixSocket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

namespace kestrune {

// socketPath_ is declared before control_, so the copy is made before the argument is moved from;
// with the members swapped it would be copied from a moved-from string.
DaemonPTYClient::DaemonPTYClient(std::string socketPath)
    : socketPath_(socketPath), control_(std::move(socketPath), controlTimeoutSeconds) {}

int DaemonPTYClient::openStream(const std::string& requestLine) const {
    if (socketPath_.size() > PTYDaemonWire::maxSocketPathBytes) return -1;
    int fd = unixsocket::connect(socketPath_);
    if (fd < 0) return -1;
    std::string_view rest = requestLine;
    while (!rest.empty()) {
        // MSG_NOSIGNAL makes a daemon that has gone an error here instead of a SIGPIPE, which by
        // default ends the process. A short send only shortens rest, and the loop sends what
        // remains.
        ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            return -1;
        }
        rest.remove_prefix(static_cast<size_t>(n));
    }
    return fd;
}

std::shared_ptr<PTYAttachStream> DaemonPTYClient::attach(const std::string& paneID, bool replay, DataHandler onData,
                                                         std::function<void()> onEOF,
                                                         std::function<void(int64_t)> onAttached) const {
    int fd = openStream(ptyDaemonRequestLine<PTYDaemonMethod::attach>(PTYAttachParams{paneID, replay}) + "\n");
    if (fd < 0) return nullptr;
    auto stream = std::make_shared<PTYAttachStream>(fd);
    using Next = PTYAttachStream::Next;
    // The answer's line first, then output for as long as the stream lasts.
    auto header = std::make_shared<std::string>();
    auto streaming = std::make_shared<bool>(false);
    stream->startReader(
        [header, streaming, onData = std::move(onData), onAttached = std::move(onAttached)](const char* bytes,
                                                                                           size_t size) {
            // Without an onData the output is read and dropped, so the daemon is not held up and
            // the end is still noticed.
            if (*streaming) return !onData || onData(std::string_view(bytes, size)) ? Next::more : Next::pause;
            header->append(bytes, size);
            size_t lf = header->find('\n');
            if (lf == std::string::npos) return header->size() > AutomationClient::maxLineBytes ? Next::stop : Next::more;
            auto response = decodeJSON<RPCResponse<PTYAttachResult>>(std::string_view(*header).substr(0, lf));
            if (!response || !response->result || !response->result->ok) return Next::stop;
            *streaming = true;
            if (onAttached) onAttached(std::max<int64_t>(response->result->replayBytes, 0));
            // Output that came in the same read as the answer is the first output.
            bool more = true;
            // With a 60-byte answer line, line feed included, in a read of 100 bytes, lf is 59 and
            // the 40 bytes from offset 60 go to onData. The view points into header, so header is
            // emptied only afterwards.
            if (lf + 1 < header->size() && onData) more = onData(std::string_view(*header).substr(lf + 1));
            std::string().swap(*header);
            return more ? Next::more : Next::pause;
        },
        std::move(onEOF));
    return stream;
}

std::shared_ptr<PTYAttachStream> DaemonPTYClient::subscribeStatus(const std::string& dir, LineHandler onLine,
                                                                  std::function<void()> onEOF,
                                                                  std::optional<std::string> sessionDir) const {
    int fd = openStream(ptyDaemonRequestLine<PTYDaemonMethod::subscribeStatus>(
                            PTYSubscribeStatusParams{dir, std::move(sessionDir)}) + "\n");
    if (fd < 0) return nullptr;
    auto stream = std::make_shared<PTYAttachStream>(fd);
    using Next = PTYAttachStream::Next;
    auto pending = std::make_shared<std::string>();
    auto subscribed = std::make_shared<bool>(false);
    stream->startReader(
        [pending, subscribed, onLine = std::move(onLine)](const char* bytes, size_t size) {
            pending->append(bytes, size);
            size_t start = 0;
            // A read can end in the middle of a line. If pending holds A, feed, B, feed, C, start
            // ends at 4 and only C waits for the next read. Erasing once, after the loop, keeps
            // each line's view valid while it is used.
            for (size_t lf; (lf = pending->find('\n', start)) != std::string::npos; start = lf + 1) {
                std::string_view line = std::string_view(*pending).substr(start, lf - start);
                if (line.empty()) continue;
                if (!*subscribed) {
                    auto response = decodeJSON<RPCResponse<PTYSubscribeStatusResult>>(line);
                    if (!response || !response->result || !response->result->ok) return Next::stop;
                    *subscribed = true;
                    continue;
                }
                // A status line that does not decode is skipped and the subscription goes on; only
                // a bad first answer stops it.
                auto status = decodeJSON<PTYStatusLine>(line);
                if (status && onLine) onLine(*status);
            }
            pending->erase(0, start);
            // Complete lines are gone by now, so the limit applies to the unfinished tail alone.
            return pending->size() > AutomationClient::maxLineBytes ? Next::stop : Next::more;
        },
        std::move(onEOF));
    return stream;
}

}  // namespace kestrune
