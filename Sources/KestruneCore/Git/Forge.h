#pragma once
// What the three forge clients (GitHub, GitLab, Forgejo) share: the records that cross the
// client interface, the one error type, and the HTTP function each client is given.
// Client operations block for their HTTP requests (one after another, never retried):
// callers run them on a worker thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Git/ForgeRemote.h"
#include "Support/Result.h"

namespace kestrune {

struct PullRequestDraft {
    std::string title;
    std::string body;
    std::string head;  // source branch
    std::string base;  // target branch
    bool operator==(const PullRequestDraft&) const = default;
};

enum class PRState { open, merged, closed };
std::string_view wireName(PRState state);

struct PullRequest {
    int64_t number = 0;
    std::string url;  // the pull request's web page
    PRState state = PRState::open;
    bool operator==(const PullRequest&) const = default;
};

// The aggregate CI state of a pull request's head commit; `none` when nothing reported.
enum class CheckState { passing, failing, pending, none };
std::string_view wireName(CheckState state);

struct PRStatus {
    PRState state = PRState::open;
    CheckState checks = CheckState::none;
    int64_t unresolvedReviewCount = 0;
    std::string url;
    int64_t number = 0;
    bool operator==(const PRStatus&) const = default;
};

// One review comment to hand to an agent.
struct ReviewThread {
    std::string file;  // repository-relative
    std::optional<int64_t> line;
    std::string author;  // the commenter's login, possibly empty
    std::string body;
    std::string diffHunk;  // possibly empty
    bool operator==(const ReviewThread&) const = default;
};

struct ForgeError {
    enum class Kind { http, decoding, transport, notFound, unauthorized };
    Kind kind = Kind::transport;
    int status = 0;      // http: the HTTP status
    std::string detail;  // http: the forge's message; decoding and transport: the detail

    static ForgeError http(int status, std::string message) { return {Kind::http, status, std::move(message)}; }
    static ForgeError decoding(std::string detail) { return {Kind::decoding, 0, std::move(detail)}; }
    static ForgeError transport(std::string detail) { return {Kind::transport, 0, std::move(detail)}; }
    static ForgeError notFound() { return {Kind::notFound, 0, {}}; }
    static ForgeError unauthorized() { return {Kind::unauthorized, 0, {}}; }

    // The user-facing text.
    std::string message() const;
    bool operator==(const ForgeError&) const = default;
};

struct HTTPRequest {
    std::string url;
    std::string method = "GET";
    std::vector<std::pair<std::string, std::string>> headers;  // in sending order
    std::optional<std::string> body;
    double timeoutSeconds = 60;
    bool operator==(const HTTPRequest&) const = default;
};

struct HTTPResponse {
    int status = 0;  // 0 when the answer was not HTTP
    std::string body;
};

// Performs one request and returns every status, 4xx and 5xx included; fails only when no
// response was obtained. Safe to call from any thread and concurrently.
using HTTPFunction = std::function<Result<HTTPResponse, ForgeError>(const HTTPRequest&)>;

// A client bound to one repository on one forge.
class Forge {
public:
    virtual ~Forge() = default;
    virtual const ForgeRemote& remote() const = 0;
    virtual Result<PullRequest, ForgeError> createPullRequest(const PullRequestDraft& draft) const = 0;
    // Nothing when the branch has no pull request.
    virtual Result<std::optional<PRStatus>, ForgeError> pullRequestStatus(const std::string& branch) const = 0;
    // In the order the forge lists them.
    virtual Result<std::vector<ReviewThread>, ForgeError> reviewComments(int64_t prNumber) const = 0;
};

// What each forge's REST client holds: the remote it talks to, the token and the HTTP function.
class RESTForge : public Forge {
public:
    RESTForge(ForgeRemote remote, std::string token, HTTPFunction http)
        : remote_(std::move(remote)), token_(std::move(token)), http_(std::move(http)) {}
    const ForgeRemote& remote() const override { return remote_; }

protected:
    ForgeRemote remote_;
    std::string token_;
    HTTPFunction http_;
};

}  // namespace kestrune
