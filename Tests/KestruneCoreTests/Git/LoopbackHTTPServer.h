#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for forge tests: records every request and answers
// with what the test's handler returns. One connection per request.
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrune::testing {

struct RecordedRequest {
    std::string method;
    std::string target;  // path and query exactly as sent
    std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
    std::string body;

    std::string path() const { return target.substr(0, target.find('?')); }
    std::string query() const {
        auto q = target.find('?');
        return q == std::string::npos ? "" : target.substr(q + 1);
    }
    // The value of a header (name compared without case), or empty.
    std::string header(const std::string& name) const;
};

struct CannedResponse {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

class LoopbackHTTPServer {
public:
    using Handler = std::function<CannedResponse(const RecordedRequest&)>;
    explicit LoopbackHTTPServer(Handler handler);
    ~LoopbackHTTPServer();

    int port() const { return port_; }
    std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<RecordedRequest> requests() const;

private:
    void serve();
    void handle(int fd);
    Handler handler_;
    int listenFD_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<RecordedRequest> requests_;
    std::thread thread_;
};

// Routes by "METHOD path" (path without the query); unknown routes answer 404.
LoopbackHTTPServer::Handler routes(std::map<std::string, std::function<CannedResponse(const RecordedRequest&)>> table);
CannedResponse json(int status, std::string body);

}  // namespace kestrune::testing
