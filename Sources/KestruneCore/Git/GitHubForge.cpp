/*
 * Opens pull requests, reports the state of the one belonging to a branch, and reads review
 * comments through GitHub's REST API. Every request gets its headers from gitHubRequest and goes
 * out through http_, and its reply is decoded by the fromJSON overloads. A status lookup chains
 * three requests, as the commit hash and number from the list lead to the check runs and the
 * reviews. Errors are handed to the caller at the step where they occur.
 */
#include "Git/GitHubForge.h"

#include <map>
#include <nlohmann/json.hpp>

#include "Git/ForgeRequest.h"

namespace kestrune {

namespace {

// All three fields are required, so a reply without one of them is an error even though
// createPullRequest does not use `state`.
struct PRResponse {
    int64_t number = 0;
    std::string html_url;
    std::string state;
};
// Mapping stops at the first field that fails, so `r` may be partly filled when the result is
// false.
bool fromJSON(const Json& j, PRResponse& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("number", r.number) && o.map("html_url", r.html_url) && o.map("state", r.state);
}

struct Head {
    std::string sha;
};
bool fromJSON(const Json& j, Head& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("sha", r.sha);
}

// `merged_at` is what tells a merged pull request from one closed without merging, since `state`
// is "closed" for both.
struct PRListItem {
    int64_t number = 0;
    std::string html_url;
    std::string state;
    std::optional<std::string> merged_at;
    Head head;
};
bool fromJSON(const Json& j, PRListItem& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("number", r.number) && o.map("html_url", r.html_url) && o.map("state", r.state) &&
           o.mapOptional("merged_at", r.merged_at) && o.map("head", r.head);
}

// `conclusion` is optional because a run that has not finished has none yet.
struct CheckRun {
    std::optional<std::string> status;
    std::optional<std::string> conclusion;
};
bool fromJSON(const Json& j, CheckRun& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.mapOptional("status", r.status) && o.mapOptional("conclusion", r.conclusion);
}

struct CheckRunsResponse {
    std::vector<CheckRun> check_runs;
};
bool fromJSON(const Json& j, CheckRunsResponse& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("check_runs", r.check_runs);
}

struct User {
    std::string login;
};
bool fromJSON(const Json& j, User& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("login", r.login);
}

// An entry may lack a state or a user without failing the whole list. unresolvedCount passes over
// such entries.
struct ReviewItem {
    std::optional<std::string> state;
    std::optional<User> user;
};
bool fromJSON(const Json& j, ReviewItem& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.mapOptional("state", r.state) && o.mapOptional("user", r.user);
}

struct ReviewComment {
    std::string path;
    std::optional<int64_t> line;
    std::optional<int64_t> original_line;
    std::optional<User> user;
    std::string body;
    std::optional<std::string> diff_hunk;
};
bool fromJSON(const Json& j, ReviewComment& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("path", r.path) && o.mapOptional("line", r.line) && o.mapOptional("original_line", r.original_line) &&
           o.mapOptional("user", r.user) && o.map("body", r.body) && o.mapOptional("diff_hunk", r.diff_hunk);
}

// A failure outranks a run still in progress, which is why the first loop looks through all
// conclusions before the second looks at any status. One failed run and one in progress give
// failing, not pending. No runs at all give none.
CheckState aggregate(const std::vector<CheckRun>& runs) {
    if (runs.empty()) return CheckState::none;
    for (const auto& run : runs) {
        std::string c = run.conclusion.value_or("");
        if (c == "failure" || c == "timed_out" || c == "cancelled") return CheckState::failing;
    }
    // A missing status also compares unequal to "completed" and counts as pending. Once all runs
    // are completed, conclusions not named in the first loop, such as "skipped" or "neutral",
    // count as passing.
    for (const auto& run : runs)
        if (run.status != "completed") return CheckState::pending;
    return CheckState::passing;
}

// Counts people whose last listed review asks for changes. With ann CHANGES_REQUESTED, bob
// CHANGES_REQUESTED and ann APPROVED the result is 1. It depends on the reviews arriving oldest
// first, because each entry replaces the same login's earlier one.
int64_t unresolvedCount(const std::vector<ReviewItem>& reviews) {
    std::map<std::string, std::string> latest;
    for (const auto& review : reviews) {
        if (!review.user || !review.state) continue;
        latest[review.user->login] = *review.state;
    }
    int64_t n = 0;
    for (const auto& [login, state] : latest)
        if (state == "CHANGES_REQUESTED") ++n;
    return n;
}

}  // namespace

namespace {
// The version header pins the REST API version, so the field names that the structs above expect
// do not shift when the server's default version changes.
HTTPRequest gitHubRequest(std::string url, std::string method, const std::string& token) {
    return ForgeRequest::request(std::move(url), std::move(method),
                                 {{"Authorization", "Bearer " + token},
                                  {"Accept", "application/vnd.github+json"},
                                  {"X-GitHub-Api-Version", "2022-11-28"}});
}
}  // namespace

Result<PullRequest, ForgeError> GitHubForge::createPullRequest(const PullRequestDraft& draft) const {
    Json body = {{"title", draft.title}, {"body", draft.body}, {"head", draft.head}, {"base", draft.base}};
    auto url = ForgeRequest::url(remote_.apiBaseURL, "/repos/" + remote_.owner + "/" + remote_.repo + "/pulls", {},
                                 ForgeRequest::PathEncoding::encodeHere);
    if (!url) return unexpected(url.error());
    auto request = gitHubRequest(*url, "POST", token_);
    ForgeRequest::setJSONBody(request, body);
    auto response = ForgeRequest::send<PRResponse>(http_, request);
    if (!response) return unexpected(response.error());
    // The state is set to open rather than read from the reply, and the link is the one GitHub
    // returned.
    return PullRequest{response->number, response->html_url, PRState::open};
}

Result<std::optional<PRStatus>, ForgeError> GitHubForge::pullRequestStatus(const std::string& branch) const {
    const std::string repoPath = "/repos/" + remote_.owner + "/" + remote_.repo;
    // Captures by reference, so it must not be kept beyond this call. It turns a URL that cannot
    // be built into an error before anything is sent.
    auto get = [&](const std::string& path, const ForgeRequest::QueryItems& query) -> Result<HTTPRequest, ForgeError> {
        auto url = ForgeRequest::url(remote_.apiBaseURL, path, query, ForgeRequest::PathEncoding::encodeHere);
        if (!url) return unexpected(url.error());
        return gitHubRequest(*url, "GET", token_);
    };
    // GitHub filters by head in the form owner:branch, so owner "ann" and branch "fix" are sent as
    // "ann:fix". Closed pull requests are included by "all". GitHub lists the newest first by
    // default, so a single entry is enough.
    auto listRequest = get(repoPath + "/pulls", {{"head", remote_.owner + ":" + branch}, {"state", "all"}, {"per_page", "1"}});
    if (!listRequest) return unexpected(listRequest.error());
    auto list = ForgeRequest::send<std::vector<PRListItem>>(http_, *listRequest);
    if (!list) return unexpected(list.error());
    // A branch without a pull request is a success with an empty optional, not an error.
    if (list->empty()) return std::optional<PRStatus>();
    // Refers into `list`, which has to stay alive and unchanged until the result is built.
    const PRListItem& item = list->front();
    // The merge date is tested first because testing "closed" first would report merged pull
    // requests as closed.
    PRState state = item.merged_at ? PRState::merged : item.state == "closed" ? PRState::closed : PRState::open;

    // Asks about the head commit of the pull request, so results for earlier commits on the branch
    // do not count. If this or the review request fails, the whole lookup fails.
    auto checksRequest = get(repoPath + "/commits/" + item.head.sha + "/check-runs", {});
    if (!checksRequest) return unexpected(checksRequest.error());
    auto checks = ForgeRequest::send<CheckRunsResponse>(http_, *checksRequest);
    if (!checks) return unexpected(checks.error());

    auto reviewsRequest = get(repoPath + "/pulls/" + std::to_string(item.number) + "/reviews", {});
    if (!reviewsRequest) return unexpected(reviewsRequest.error());
    auto reviews = ForgeRequest::send<std::vector<ReviewItem>>(http_, *reviewsRequest);
    if (!reviews) return unexpected(reviews.error());

    return std::optional<PRStatus>(PRStatus{state, aggregate(checks->check_runs), unresolvedCount(*reviews), item.html_url, item.number});
}

// One request covers the comments of all reviews on the pull request, so the reviews need not be
// listed first.
Result<std::vector<ReviewThread>, ForgeError> GitHubForge::reviewComments(int64_t prNumber) const {
    auto url = ForgeRequest::url(remote_.apiBaseURL,
                                 "/repos/" + remote_.owner + "/" + remote_.repo + "/pulls/" + std::to_string(prNumber) + "/comments",
                                 {{"per_page", "100"}}, ForgeRequest::PathEncoding::encodeHere);
    if (!url) return unexpected(url.error());
    auto comments = ForgeRequest::send<std::vector<ReviewComment>>(http_, gitHubRequest(*url, "GET", token_));
    if (!comments) return unexpected(comments.error());
    std::vector<ReviewThread> threads;
    for (const auto& c : *comments) {
        // A comment without a current `line` falls back to the line it was first written on. If
        // both are missing, the thread has no line. A missing user gives an empty author, and a
        // missing hunk an empty string.
        threads.push_back(ReviewThread{c.path, c.line ? c.line : c.original_line, c.user ? c.user->login : std::string(),
                                       c.body, c.diff_hunk.value_or("")});
    }
    return threads;
}

}  // namespace kestrune
