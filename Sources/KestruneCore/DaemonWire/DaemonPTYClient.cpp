#include "DaemonWire/DaemonPTYClient.h"

#include "Support/ThreadSlice.h"
#include "Support/UnixSocket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

namespace kestrune {

DaemonPTYClient::DaemonPTYClient(std::string socketPath)
    : socketPath_(socketPath), control_(std::move(socketPath), controlTimeoutSeconds) {}

int DaemonPTYClient::openStream(const std::string& requestLine) const {
    if (socketPath_.size() > PTYDaemonWire::maxSocketPathBytes) return -1;
    int fd = unixsocket::connect(socketPath_);
    if (fd < 0) return -1;
    std::string_view rest = requestLine;
    while (!rest.empty()) {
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

namespace {

// One read of at most a chunk; nothing at end of file or on any error.
bool readChunk(int fd, char* buffer, size_t& got) {
    ssize_t n = ::read(fd, buffer, DaemonPTYClient::readChunkBytes);
    if (n <= 0) return false;
    got = static_cast<size_t>(n);
    return true;
}


}  // namespace

std::shared_ptr<PTYAttachStream> DaemonPTYClient::attach(const std::string& paneID, bool replay, DataHandler onData,
                                                         std::function<void()> onEOF,
                                                         std::function<void(int64_t)> onAttached) const {
    int fd = openStream(ptyDaemonRequestLine<PTYDaemonMethod::attach>(PTYAttachParams{paneID, replay}) + "\n");
    if (fd < 0) return nullptr;
    auto stream = std::make_shared<PTYAttachStream>(fd);
    // The reader holds the descriptor, not the stream: the stream owns and joins its reader.
    stream->startReader([fd, onData = std::move(onData), onEOF = std::move(onEOF), onAttached = std::move(onAttached)] {
        // The reader sleeps until output comes and is waited for then (an echo): run it soon.
        threads::requestShortSlice(readerSlice);
        std::unique_ptr<char[]> buffer(new char[readChunkBytes]);
        std::string header;
        bool streaming = false;
        size_t got = 0;
        while (readChunk(fd, buffer.get(), got)) {
            if (streaming) {
                if (onData) onData(std::string_view(buffer.get(), got));
                continue;
            }
            header.append(buffer.get(), got);
            size_t lf = header.find('\n');
            if (lf == std::string::npos) {
                if (header.size() > AutomationClient::maxLineBytes) break;
                continue;
            }
            auto response = decodeJSON<RPCResponse<PTYAttachResult>>(std::string_view(header).substr(0, lf));
            if (!response || !response->result || !response->result->ok) break;
            streaming = true;
            if (onAttached) onAttached(std::max<int64_t>(response->result->replayBytes, 0));
            // Output that came in the same read as the answer is the first output.
            if (lf + 1 < header.size() && onData) onData(std::string_view(header).substr(lf + 1));
            header.clear();
            header.shrink_to_fit();
        }
        if (onEOF) onEOF();
    });
    return stream;
}

std::shared_ptr<PTYAttachStream> DaemonPTYClient::subscribeStatus(const std::string& dir, LineHandler onLine,
                                                                  std::function<void()> onEOF) const {
    int fd = openStream(ptyDaemonRequestLine<PTYDaemonMethod::subscribeStatus>(PTYSubscribeStatusParams{dir}) + "\n");
    if (fd < 0) return nullptr;
    auto stream = std::make_shared<PTYAttachStream>(fd);
    stream->startReader([fd, onLine = std::move(onLine), onEOF = std::move(onEOF)] {
        std::unique_ptr<char[]> buffer(new char[readChunkBytes]);
        std::string pending;
        bool subscribed = false;
        bool failed = false;
        size_t got = 0;
        while (!failed && readChunk(fd, buffer.get(), got)) {
            pending.append(buffer.get(), got);
            size_t start = 0;
            for (size_t lf; (lf = pending.find('\n', start)) != std::string::npos; start = lf + 1) {
                std::string_view line = std::string_view(pending).substr(start, lf - start);
                if (line.empty()) continue;
                if (!subscribed) {
                    auto response = decodeJSON<RPCResponse<PTYSubscribeStatusResult>>(line);
                    if (!response || !response->result || !response->result->ok) {
                        failed = true;
                        break;
                    }
                    subscribed = true;
                    continue;
                }
                auto status = decodeJSON<PTYStatusLine>(line);
                if (status && onLine) onLine(*status);
            }
            pending.erase(0, start);
            if (pending.size() > AutomationClient::maxLineBytes) break;
        }
        if (onEOF) onEOF();
    });
    return stream;
}

}  // namespace kestrune
