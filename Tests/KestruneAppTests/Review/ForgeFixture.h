#pragma once
// A loopback Forgejo for the forge service, the status model and the diff pane's review.
#include <string>

#include "../../KestruneCoreTests/Git/LoopbackHTTPServer.h"
#include "Git/Forges.h"

namespace kestrune::testing {

inline constexpr const char* selfHosted = "code.internal.test";

// Requests for https://<host> go to the loopback server instead.
inline HTTPFunction towards(const LoopbackHTTPServer& server, const std::string& host) {
    HTTPFunction real = Forges::urlSessionHTTP(5);
    const std::string from = "https://" + host, to = server.baseURL();
    return [real, from, to](const HTTPRequest& request) {
        HTTPRequest redirected = request;
        if (redirected.url.rfind(from, 0) == 0) redirected.url = to + redirected.url.substr(from.size());
        return real(redirected);
    };
}

// A Forgejo answering for owner/app: one open pull request of kestrune/x with passing checks.
inline CannedResponse forgejo(const RecordedRequest& r) {
    if (r.header("Authorization") != "token tok-fj") return json(401, R"({"message":"bad token"})");
    if (r.path() == "/api/v1/repos/owner/app/pulls")
        return json(200, r.query().find("page=1&") != std::string::npos
                             ? R"([{"number":5,"state":"open","html_url":"https://code.internal.test/owner/app/pulls/5","head":{"ref":"kestrune/x","sha":"s5"}}])"
                             : "[]");
    if (r.path() == "/api/v1/repos/owner/app/commits/s5/status") return json(200, R"({"state":"success"})");
    if (r.path() == "/api/v1/repos/owner/app/pulls/5/reviews") return json(200, "[]");
    return json(404, "");
}

}  // namespace kestrune::testing
