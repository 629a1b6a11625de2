#include "LoopbackHTTPServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>

#include <cctype>
#include <cstring>
#include <stdexcept>

namespace kestrune::testing {

// Header names compare without regard to case. The first match wins, and a missing header gives
// the same empty string as an empty one.
std::string RecordedRequest::header(const std::string& name) const {
    auto lower = [](std::string s) {
        for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    for (const auto& [n, v] : headers)
        if (lower(n) == lower(name)) return v;
    return {};
}

LoopbackHTTPServer::LoopbackHTTPServer(Handler handler) : handler_(std::move(handler)) {
    listenFD_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, so several servers can run at once. The chosen
    // number is read back with getsockname before the thread starts.
    addr.sin_port = 0;
    if (::bind(listenFD_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFD_, 16) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    socklen_t len = sizeof addr;
    ::getsockname(listenFD_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
}

LoopbackHTTPServer::~LoopbackHTTPServer() {
    // The order matters: the thread still polls the listening socket until it sees the flag, so it
    // has to be joined before the socket is closed.
    stopping_ = true;
    thread_.join();
    ::close(listenFD_);
}

// Returns a copy, so the caller can look at it while the server goes on recording.
std::vector<RecordedRequest> LoopbackHTTPServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void LoopbackHTTPServer::serve() {
    while (!stopping_) {
        pollfd p{listenFD_, POLLIN, 0};
        // The short timeout, 20 milliseconds, lets the loop notice the stop flag even if no client
        // connects.
        if (::poll(&p, 1, 20) <= 0) continue;
        int fd = ::accept4(listenFD_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        handle(fd);
        ::close(fd);
    }
}

void LoopbackHTTPServer::handle(int fd) {
    std::string data;
    char buffer[4096];
    size_t headerEnd = std::string::npos;
    // A read may deliver any part of the request, so data is collected until the blank line that
    // ends the headers. A client that hangs up earlier leaves no record.
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return;
        data.append(buffer, static_cast<size_t>(n));
    }
    RecordedRequest request;
    std::string head = data.substr(0, headerEnd);
    size_t lineEnd = head.find("\r\n");
    std::string requestLine = head.substr(0, lineEnd);
    // The target lies between the first and the last space. For "GET /a HTTP/1.1" these are at 3
    // and 6, so two characters are taken from 4: /a.
    size_t sp1 = requestLine.find(' '), sp2 = requestLine.rfind(' ');
    request.method = requestLine.substr(0, sp1);
    request.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t contentLength = 0;
    size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
        size_t end = head.find("\r\n", pos);
        if (end == std::string::npos) end = head.size();
        std::string line = head.substr(pos, end - pos);
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            request.headers.emplace_back(line.substr(0, colon), value);
            if (strcasecmp(line.substr(0, colon).c_str(), "Content-Length") == 0) contentLength = std::stoul(value);
        }
        pos = end + 2;
    }
    // Reads may have gone past the headers, so the body starts with what is already here and the
    // loop fetches the rest up to Content-Length.
    request.body = data.substr(headerEnd + 4);
    while (request.body.size() < contentLength) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        request.body.append(buffer, static_cast<size_t>(n));
    }
    {
        // Recorded before the reply is sent, so a client that has its response can rely on finding
        // the request in the list. The lock is released before the handler runs, which lets a
        // handler call requests() without a deadlock.
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    CannedResponse response = handler_(request);
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " Canned\r\n";
    bool hasType = false;
    for (const auto& [n, v] : response.headers) {
        out += n + ": " + v + "\r\n";
        if (strcasecmp(n.c_str(), "Content-Type") == 0) hasType = true;
    }
    if (!hasType) out += "Content-Type: application/json\r\n";
    out += "Content-Length: " + std::to_string(response.body.size()) + "\r\nConnection: close\r\n\r\n" + response.body;
    size_t sent = 0;
    while (sent < out.size()) {
        // send may take just part of the data, hence the loop. MSG_NOSIGNAL turns a closed
        // connection into an error return; otherwise SIGPIPE could end the test program.
        ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
}

// Keys are the method, a space and the path, such as "GET /repos/o/r". The table is moved into the
// returned handler, so it lives as long as the handler does, and a request without an entry gets a
// 404 with a JSON message.
LoopbackHTTPServer::Handler routes(std::map<std::string, std::function<CannedResponse(const RecordedRequest&)>> table) {
    return [table = std::move(table)](const RecordedRequest& r) -> CannedResponse {
        auto it = table.find(r.method + " " + r.path());
        if (it == table.end()) return {404, "{\"message\":\"Not Found\"}", {}};
        return it->second(r);
    };
}

CannedResponse json(int status, std::string body) { return {status, std::move(body), {}}; }

}  // namespace kestrune::testing
