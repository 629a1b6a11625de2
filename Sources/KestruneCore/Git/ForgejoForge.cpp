/*
 * Opens pull requests, reports the state of the one belonging to a branch, and gathers review
 * comments through a Forgejo server's REST API. Each of the three operations builds a short-lived
 * ForgejoCalls over the remote and token, gets its requests from it and sends them with http_,
 * returning at the first error. Replies are decoded by the fromJSON overloads into small structs,
 * which are then reduced to the shared PullRequest, PRStatus and ReviewThread types. The status
 * lookup needs its steps in order, because the commit hash and number found in the list form the
 * paths of the next two requests.
 */
#include "Git/ForgejoForge.h"

#include <map>
#include <nlohmann/json.hpp>

#include "Git/ForgeRequest.h"

namespace kestrune {

namespace {

// Pages of the pull-request list searched for a branch before giving up.
constexpr int maxListPages = 100;
// Together with maxListPages this bounds the search: 100 pages of 50 entries reach at most 5000
// pull requests.
constexpr int listPageSize = 50;

struct PRResponse {
    int64_t number = 0;
    std::optional<std::string> html_url;
    std::string state;
};
// The && chain stops at the first field that fails to map, so `r` may be half filled when the
// result is false. html_url is optional because webURL can build a replacement.
bool fromJSON(const Json& j, PRResponse& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("number", r.number) && o.mapOptional("html_url", r.html_url) && o.map("state", r.state);
}

// `ref` is matched against the branch name and `sha` picks the commit whose status is read, so a
// list entry lacking either fails to decode.
struct Head {
    std::string ref;
    std::string sha;
};
bool fromJSON(const Json& j, Head& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("ref", r.ref) && o.map("sha", r.sha);
}

struct PRListItem {
    int64_t number = 0;
    std::optional<std::string> html_url;
    std::string state;
    std::optional<bool> merged;
    std::optional<std::string> updated_at;
    Head head;
};
bool fromJSON(const Json& j, PRListItem& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("number", r.number) && o.mapOptional("html_url", r.html_url) && o.map("state", r.state) &&
           o.mapOptional("merged", r.merged) && o.mapOptional("updated_at", r.updated_at) && o.map("head", r.head);
}

struct CommitStatusResponse {
    std::optional<std::string> state;
};
bool fromJSON(const Json& j, CommitStatusResponse& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.mapOptional("state", r.state);
}

struct User {
    std::optional<std::string> username;
    std::optional<std::string> login;
    // `username` wins when both names are present. The result is empty only when both are missing.
    std::optional<std::string> name() const { return username ? username : login; }
};
bool fromJSON(const Json& j, User& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.mapOptional("username", r.username) && o.mapOptional("login", r.login);
}

struct ReviewItem {
    std::optional<int64_t> id;
    std::optional<std::string> state;
    std::optional<User> user;
};
bool fromJSON(const Json& j, ReviewItem& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.mapOptional("id", r.id) && o.mapOptional("state", r.state) && o.mapOptional("user", r.user);
}

struct ReviewComment {
    std::optional<std::string> path;
    std::optional<int64_t> line;
    std::optional<User> user;
    std::optional<std::string> body;
    std::optional<std::string> diff_hunk;
};
bool fromJSON(const Json& j, ReviewComment& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.mapOptional("path", r.path) && o.mapOptional("line", r.line) && o.mapOptional("user", r.user) &&
           o.mapOptional("body", r.body) && o.mapOptional("diff_hunk", r.diff_hunk);
}

// An absent state and a word not listed here both give `none`, so an unfamiliar status is never
// shown as passing or failing.
CheckState mapCheck(const std::optional<std::string>& state) {
    if (!state) return CheckState::none;
    if (*state == "success") return CheckState::passing;
    if (*state == "failure" || *state == "error") return CheckState::failing;
    if (*state == "pending") return CheckState::pending;
    return CheckState::none;
}

// Counts users, not reviews. A later entry in the list overwrites the same user's earlier one, so
// the server's order decides which counts. For example, ann REQUEST_CHANGES, bob REQUEST_CHANGES,
// ann APPROVED gives 1, for bob. Entries without a user name or a state are passed over and leave
// the earlier state in place.
int64_t unresolvedCount(const std::vector<ReviewItem>& reviews) {
    std::map<std::string, std::string> latest;
    for (const auto& review : reviews) {
        if (!review.user) continue;
        auto name = review.user->name();
        if (!name || !review.state) continue;
        latest[*name] = *review.state;
    }
    int64_t n = 0;
    for (const auto& [name, state] : latest)
        if (state == "REQUEST_CHANGES") ++n;
    return n;
}

// Holds references to the forge's own remote and token, so an instance must not outlive the forge.
// The methods here create it as a local variable.
struct ForgejoCalls {
    const ForgeRemote& remote;
    const std::string& token;
    std::string repoPath() const { return "/repos/" + remote.owner + "/" + remote.repo; }
    Result<HTTPRequest, ForgeError> request(const std::string& path, const ForgeRequest::QueryItems& query,
                                            const char* method) const {
        auto url = ForgeRequest::url(remote.apiBaseURL, path, query, ForgeRequest::PathEncoding::encodeHere);
        if (!url) return unexpected(url.error());
        return ForgeRequest::request(*url, method,
                                     {{"Authorization", "token " + token},
                                      {"Accept", "application/json"}});
    }
    std::string synthesizedURL(int64_t number) const {
        return "https://" + remote.host + "/" + remote.owner + "/" + remote.repo + "/pulls/" + std::to_string(number);
    }
    // An empty link counts as missing. For owner "a", repo "b" and number 7 the replacement is an
    // https address on the remote's host ending in /a/b/pulls/7.
    std::string webURL(const std::optional<std::string>& given, int64_t number) const {
        return given && !given->empty() ? *given : synthesizedURL(number);
    }
};

}  // namespace

Result<PullRequest, ForgeError> ForgejoForge::createPullRequest(const PullRequestDraft& draft) const {
    ForgejoCalls calls{remote_, token_};
    auto request = calls.request(calls.repoPath() + "/pulls", {}, "POST");
    if (!request) return unexpected(request.error());
    ForgeRequest::setJSONBody(*request, Json{{"title", draft.title}, {"body", draft.body}, {"head", draft.head}, {"base", draft.base}});
    auto response = ForgeRequest::send<PRResponse>(http_, *request);
    if (!response) return unexpected(response.error());
    // The state is set to open without looking at the reply's `state`, though decoding still
    // requires that field to be there.
    return PullRequest{response->number, calls.webURL(response->html_url, response->number), PRState::open};
}

Result<std::optional<PRStatus>, ForgeError> ForgejoForge::pullRequestStatus(const std::string& branch) const {
    ForgejoCalls calls{remote_, token_};
    // The list has no branch filter: page through it, most recently updated first, until a
    // page holds the branch or the list ends.
    std::optional<PRListItem> chosen;
    // Pages count from 1. `chosen` is tested only between pages, so the page with the first match
    // is still read to its end and its matches compete.
    for (int page = 1; page <= maxListPages && !chosen; ++page) {
        auto request = calls.request(calls.repoPath() + "/pulls",
                                     {{"state", "all"}, {"sort", "recentupdate"}, {"page", std::to_string(page)},
                                      {"limit", std::to_string(listPageSize)}},
                                     "GET");
        if (!request) return unexpected(request.error());
        auto list = ForgeRequest::send<std::vector<PRListItem>>(http_, *request);
        if (!list) return unexpected(list.error());
        // Only an empty page ends the list. A page with fewer than 50 entries does not, so a
        // server that caps the page size lower is still walked through.
        if (list->empty()) break;
        for (auto& item : *list) {
            if (item.head.ref != branch) continue;
            // Dates are compared as text. A missing date sorts before any other, and on a tie the
            // entry found first stays. Moving out of `item` is fine because the loop does not use
            // it again.
            if (!chosen || item.updated_at.value_or("") > chosen->updated_at.value_or("")) chosen = std::move(item);
        }
    }
    // Finding no pull request is a success holding an empty optional, which callers can tell apart
    // from an error.
    if (!chosen) return std::optional<PRStatus>();
    // `merged` has to be tested before `state`, since a merged pull request is also reported as
    // closed. A missing `merged` compares unequal to true and falls through to the state.
    PRState state = chosen->merged == true ? PRState::merged : chosen->state == "closed" ? PRState::closed : PRState::open;

    // From here on a failed status or review request fails the whole call, even though the pull
    // request itself was found.
    auto statusRequest = calls.request(calls.repoPath() + "/commits/" + chosen->head.sha + "/status", {}, "GET");
    if (!statusRequest) return unexpected(statusRequest.error());
    auto status = ForgeRequest::send<CommitStatusResponse>(http_, *statusRequest);
    if (!status) return unexpected(status.error());

    auto reviewsRequest = calls.request(calls.repoPath() + "/pulls/" + std::to_string(chosen->number) + "/reviews", {}, "GET");
    if (!reviewsRequest) return unexpected(reviewsRequest.error());
    auto reviews = ForgeRequest::send<std::vector<ReviewItem>>(http_, *reviewsRequest);
    if (!reviews) return unexpected(reviews.error());

    return std::optional<PRStatus>(PRStatus{state, mapCheck(status->state), unresolvedCount(*reviews),
                                            calls.webURL(chosen->html_url, chosen->number), chosen->number});
}

// Comments are fetched review by review, so three reviews with ids cost four requests. An error in
// one of them discards the threads gathered so far.
Result<std::vector<ReviewThread>, ForgeError> ForgejoForge::reviewComments(int64_t prNumber) const {
    ForgejoCalls calls{remote_, token_};
    const std::string reviewsPath = calls.repoPath() + "/pulls/" + std::to_string(prNumber) + "/reviews";
    auto reviewsRequest = calls.request(reviewsPath, {}, "GET");
    if (!reviewsRequest) return unexpected(reviewsRequest.error());
    auto reviews = ForgeRequest::send<std::vector<ReviewItem>>(http_, *reviewsRequest);
    if (!reviews) return unexpected(reviews.error());
    std::vector<ReviewThread> threads;
    for (const auto& review : *reviews) {
        // Without an id the path to the review's comments cannot be formed, so the review is
        // skipped.
        if (!review.id) continue;
        auto request = calls.request(reviewsPath + "/" + std::to_string(*review.id) + "/comments", {}, "GET");
        if (!request) return unexpected(request.error());
        auto comments = ForgeRequest::send<std::vector<ReviewComment>>(http_, *request);
        if (!comments) return unexpected(comments.error());
        for (const auto& c : *comments) {
            // The author is an empty string both when the comment has no user and when the user
            // has no name.
            std::string author = c.user ? c.user->name().value_or("") : "";
            threads.push_back(ReviewThread{c.path.value_or(""), c.line, author, c.body.value_or(""), c.diff_hunk.value_or("")});
        }
    }
    return threads;
}

}  // namespace kestrune
