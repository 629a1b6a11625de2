/*
 * Runs the GitHub, GitLab and Forgejo clients against a local HTTP server and checks both
 * directions: the requests they send and the values they build from the answers. Each test sets up
 * canned answers by route or with a handler, calls one or two operations through the common
 * interface, then compares the result and often the recorded requests. A result has two layers for
 * status lookups: an error if the exchange failed, and an empty optional if the branch simply has
 * no pull request. The server has to stay alive until the calls are done, because the client holds
 * only its address.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Git/Forge.h"
#include "Git/Forges.h"
#include "LoopbackHTTPServer.h"
#include "Support/JSON.h"

namespace kestrune {
namespace {

using testing::CannedResponse;
using testing::json;
using testing::LoopbackHTTPServer;
using testing::RecordedRequest;
using Route = std::function<CannedResponse(const RecordedRequest&)>;

// A client of `kind` whose API base is the loopback server (plus the forge's API prefix).
std::shared_ptr<const Forge> client(ForgeKind kind, const LoopbackHTTPServer& server, std::string owner = "octo",
                                    std::string repo = "app", std::string ns = "") {
    const char* prefix = kind == ForgeKind::github ? "/api/v3" : kind == ForgeKind::gitlab ? "/api/v4" : "/api/v1";
    // An empty ns falls back to the owner, which suits all tests but the one with a nested GitLab
    // group. The host forge.test is never contacted; it serves to show which web addresses are
    // built from the remote instead of the API base.
    ForgeRemote remote{"forge.test", kind, owner, repo, server.baseURL() + prefix, ns.empty() ? owner : ns};
    return Forges::make(remote, "tok-123", Forges::urlSessionHTTP(20));
}

Route answer(std::string body, int status = 200) {
    // The body and status are captured by value, since the handler runs long after this function
    // has returned.
    return [=](const RecordedRequest&) { return json(status, body); };
}

std::vector<std::string> targets(const LoopbackHTTPServer& server) {
    std::vector<std::string> out;
    // The target includes the query string, so comparisons with this list also fix the parameters
    // and their order.
    for (const auto& r : server.requests()) out.push_back(r.method + " " + r.target);
    return out;
}

// ---- GitHub ----

TEST(GitHubForge, CreatesAPullRequestWithTheAPIHeaders) {
    // Route keys hold the method and the path without the query.
    LoopbackHTTPServer server(testing::routes(
        {{"POST /api/v3/repos/octo/app/pulls", answer(R"({"number":7,"html_url":"https://gh/pr/7","state":"closed"})", 201)}}));
    auto pr = client(ForgeKind::github, server)->createPullRequest({"Title", "Body", "feature/x", "main"});
    ASSERT_TRUE(pr) << pr.error().message();
    // The answer says closed, yet a pull request just created is expected to be open: the state in
    // the reply to a creation is not used.
    EXPECT_EQ(*pr, (PullRequest{7, "https://gh/pr/7", PRState::open}));
    auto r = server.requests().at(0);
    EXPECT_EQ(r.header("Authorization"), "Bearer tok-123");
    EXPECT_EQ(r.header("Accept"), "application/vnd.github+json");
    EXPECT_EQ(r.header("X-GitHub-Api-Version"), "2022-11-28");
    EXPECT_EQ(r.header("User-Agent"), "Kestrune");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    // Both sides are parsed, so the order of members and the spacing of the body do not matter.
    EXPECT_EQ(parseJSON(r.body).value(), Json::parse(R"({"title":"Title","body":"Body","head":"feature/x","base":"main"})"));
}

TEST(GitHubForge, ReadsTheStatusOfABranch) {
    // A merged pull request also has the state closed; the merge time is what tells the two apart.
    // The head sha abc leads to the check runs requested next.
    std::string list = R"([{"number":12,"html_url":"https://gh/pr/12","state":"closed","merged_at":"2025-01-01T00:00:00Z","head":{"sha":"abc"}}])";
    LoopbackHTTPServer server(testing::routes({
        {"GET /api/v3/repos/octo/app/pulls", answer(list)},
        {"GET /api/v3/repos/octo/app/commits/abc/check-runs",
         answer(R"({"check_runs":[{"status":"in_progress"},{"status":"completed","conclusion":"failure"}]})")},
        {"GET /api/v3/repos/octo/app/pulls/12/reviews",
         answer(R"([{"state":"CHANGES_REQUESTED","user":{"login":"a"}},{"state":"CHANGES_REQUESTED","user":{"login":"b"}},
                    {"state":"APPROVED","user":{"login":"a"}},{"state":"CHANGES_REQUESTED","user":null}])")},
    }));
    auto status = client(ForgeKind::github, server)->pullRequestStatus("feat&x");
    ASSERT_TRUE(status) << status.error().message();
    // One run is still in progress and one has failed, and failing wins over pending. Of the
    // reviewers, a approved after asking for changes and no longer counts, b still does, and the
    // review without a user is ignored, which leaves 1.
    EXPECT_EQ(*status, (PRStatus{PRState::merged, CheckState::failing, 1, "https://gh/pr/12", 12}));
    // The branch name is escaped inside the head parameter, so feat&x becomes feat%26x and its
    // ampersand cannot start a new parameter.
    EXPECT_EQ(targets(server), (std::vector<std::string>{
                                   "GET /api/v3/repos/octo/app/pulls?head=octo%3Afeat%26x&state=all&per_page=1",
                                   "GET /api/v3/repos/octo/app/commits/abc/check-runs",
                                   "GET /api/v3/repos/octo/app/pulls/12/reviews"}));
}

TEST(GitHubForge, StatesAndCheckRunAggregation) {
    struct Case {
        std::string item;  // state and merged_at members
        std::string runs;
        PRState state;
        CheckState checks;
    };
    // A completed run without a conclusion does not spoil a passing result. A run that is not
    // completed is pending even if it has a conclusion, and so is a run with no fields at all. An
    // unfamiliar state of the pull request is read as open.
    const std::vector<Case> cases = {
        {R"("state":"closed")", "[]", PRState::closed, CheckState::none},
        {R"("state":"open","merged_at":null)", R"([{"status":"completed","conclusion":"success"},{"status":"completed"}])",
         PRState::open, CheckState::passing},
        {R"("state":"weird")", R"([{"status":"queued","conclusion":"neutral"}])", PRState::open, CheckState::pending},
        {R"("state":"open")", R"([{}])", PRState::open, CheckState::pending},
        {R"("state":"open")", R"([{"status":"completed","conclusion":"timed_out"}])", PRState::open, CheckState::failing},
    };
    for (const auto& c : cases) {
        LoopbackHTTPServer server(testing::routes({
            {"GET /api/v3/repos/octo/app/pulls", answer("[{\"number\":1,\"html_url\":\"u\"," + c.item + ",\"head\":{\"sha\":\"s\"}}]")},
            {"GET /api/v3/repos/octo/app/commits/s/check-runs", answer("{\"check_runs\":" + c.runs + "}")},
            {"GET /api/v3/repos/octo/app/pulls/1/reviews", answer("[]")},
        }));
        auto status = client(ForgeKind::github, server)->pullRequestStatus("b");
        ASSERT_TRUE(status) << c.item << ": " << status.error().message();
        // The first check covers the exchange, this one whether a pull request was found; both are
        // needed before reading through the two layers.
        ASSERT_TRUE(status->has_value());
        EXPECT_EQ((*status)->state, c.state) << c.item;
        EXPECT_EQ((*status)->checks, c.checks) << c.runs;
    }
}

TEST(GitHubForge, NoPullRequestErrorsAndBadResponses) {
    LoopbackHTTPServer none(testing::routes({{"GET /api/v3/repos/octo/app/pulls", answer("[]")}}));
    auto status = client(ForgeKind::github, none)->pullRequestStatus("b");
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->has_value());
    // With no pull request there is no sha or number to ask about, so the list is the only
    // request.
    EXPECT_EQ(none.requests().size(), 1u);

    struct Case {
        int status;
        std::string body;
        ForgeError::Kind kind;
    };
    // A successful status alone is not enough: 201 without a web address and 204 without a body
    // both end as decoding errors. 401 and 404 have kinds of their own, and 404 gets its kind even
    // with an empty body.
    for (const auto& c : std::vector<Case>{{401, R"({"message":"Bad credentials"})", ForgeError::Kind::unauthorized},
                                           {404, "", ForgeError::Kind::notFound},
                                           {422, R"({"message":"A pull request already exists"})", ForgeError::Kind::http},
                                           {201, R"({"number":1,"state":"open"})", ForgeError::Kind::decoding},
                                           {204, "", ForgeError::Kind::decoding}}) {
        LoopbackHTTPServer server(testing::routes({{"POST /api/v3/repos/octo/app/pulls", answer(c.body, c.status)}}));
        auto pr = client(ForgeKind::github, server)->createPullRequest({"t", "b", "h", "main"});
        ASSERT_FALSE(pr) << c.status;
        EXPECT_EQ(pr.error().kind, c.kind) << c.status;
        if (c.status == 422) {
            // The detail is the text of the message member, not the whole JSON body.
            EXPECT_EQ(pr.error(), ForgeError::http(422, "A pull request already exists"));
        }
    }
}

TEST(GitHubForge, ListsReviewComments) {
    LoopbackHTTPServer server(testing::routes({{"GET /api/v3/repos/octo/app/pulls/5/comments", answer(R"([
        {"path":"a.c","line":3,"user":{"login":"rev"},"body":"fix","diff_hunk":"@@ -1 +1 @@"},
        {"path":"b.c","line":null,"original_line":12,"user":null,"body":"old","diff_hunk":null},
        {"path":"c.c","body":"none"}])")}}));
    auto threads = client(ForgeKind::github, server)->reviewComments(5);
    ASSERT_TRUE(threads) << threads.error().message();
    // A null line falls back to original_line, here 12. If both are missing the line stays empty,
    // and a missing user or hunk becomes an empty string, so that the comment is still listed.
    EXPECT_EQ(*threads, (std::vector<ReviewThread>{{"a.c", 3, "rev", "fix", "@@ -1 +1 @@"},
                                                    {"b.c", 12, "", "old", ""},
                                                    {"c.c", std::nullopt, "", "none", ""}}));
    EXPECT_EQ(server.requests().at(0).query(), "per_page=100");
}

// ---- GitLab ----

TEST(GitLabForge, AddressesTheProjectByItsWholeEncodedPath) {
    LoopbackHTTPServer server([](const RecordedRequest& r) -> CannedResponse {
        // The answer claims merged so that the expected open state below can only come from the
        // client itself.
        if (r.method == "POST") return json(201, R"({"iid":3,"web_url":"https://gl/mr/3","state":"merged"})");
        return json(200, "[]");
    });
    // The owner is just the last part of the namespace. The project path must be built from
    // group/sub and app, with each slash escaped as %2F, because GitLab takes the whole path as
    // one segment.
    auto forge = client(ForgeKind::gitlab, server, "sub", "app", "group/sub");
    auto mr = forge->createPullRequest({"T", "D", "feat", "main"});
    ASSERT_TRUE(mr) << mr.error().message();
    EXPECT_EQ(*mr, (PullRequest{3, "https://gl/mr/3", PRState::open}));
    auto status = forge->pullRequestStatus("feat");
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->has_value());

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/api/v4/projects/group%2Fsub%2Fapp/merge_requests");
    EXPECT_EQ(requests[0].header("PRIVATE-TOKEN"), "tok-123");
    // GitLab gets its token in a header of its own, and the headers used for the other forges must
    // not appear.
    EXPECT_EQ(requests[0].header("Authorization"), "");
    EXPECT_EQ(requests[0].header("Accept"), "");
    EXPECT_EQ(parseJSON(requests[0].body).value(),
              Json::parse(R"({"source_branch":"feat","target_branch":"main","title":"T","description":"D"})"));
    EXPECT_EQ(requests[1].target,
              "/api/v4/projects/group%2Fsub%2Fapp/merge_requests?source_branch=feat&state=all&order_by=updated_at&per_page=1");
}

TEST(GitLabForge, StatusFromPipelinesAndDiscussions) {
    struct Case {
        std::string state;
        std::string pipelines;
        PRState expectedState;
        CheckState checks;
    };
    // Four notes here are marked unresolved, three of them in the first discussion, yet the
    // expected number is 2. The count therefore goes by discussion and not by note, and a
    // discussion whose only note is not resolvable adds nothing.
    const std::string discussions = R"([
        {"notes":[{"resolvable":true,"resolved":false},{"resolvable":true,"resolved":false},{"resolvable":true,"resolved":false}]},
        {"notes":[{"resolvable":true}]},
        {"notes":[{"resolvable":false,"resolved":false}]},
        {"notes":[{"resolvable":true,"resolved":true},{"resolvable":true,"resolved":false}]}])";
    // The first pipeline in the list decides: canceled followed by success is failing. A pipeline
    // with a null status counts as no checks, and a locked merge request is shown as closed.
    const std::vector<Case> cases = {
        {"merged", "[]", PRState::merged, CheckState::none},
        {"locked", R"([{"status":null}])", PRState::closed, CheckState::none},
        {"closed", R"([{"status":"canceled"},{"status":"success"}])", PRState::closed, CheckState::failing},
        {"opened", R"([{"status":"success"}])", PRState::open, CheckState::passing},
        {"opened", R"([{"status":"failed"}])", PRState::open, CheckState::failing},
        {"opened", R"([{"status":"running"}])", PRState::open, CheckState::pending},
    };
    for (const auto& c : cases) {
        LoopbackHTTPServer server(testing::routes({
            {"GET /api/v4/projects/octo%2Fapp/merge_requests", answer("[{\"iid\":9,\"web_url\":\"w\",\"state\":\"" + c.state + "\"}]")},
            {"GET /api/v4/projects/octo%2Fapp/merge_requests/9/pipelines", answer(c.pipelines)},
            {"GET /api/v4/projects/octo%2Fapp/merge_requests/9/discussions", answer(discussions)},
        }));
        auto status = client(ForgeKind::gitlab, server)->pullRequestStatus("b");
        ASSERT_TRUE(status) << status.error().message();
        // The first star opens the result and the second the optional inside it.
        EXPECT_EQ(**status, (PRStatus{c.expectedState, c.checks, 2, "w", 9})) << c.state << " " << c.pipelines;
    }
}

TEST(GitLabForge, ReviewCommentsAreTheDiffNotes) {
    LoopbackHTTPServer server(testing::routes({{"GET /api/v4/projects/octo%2Fapp/merge_requests/4/discussions", answer(R"([
        {"notes":[{"type":"DiffNote","body":"a","resolved":true,"author":{"username":"u1"},"position":{"new_path":"n.c","old_path":"o.c","new_line":4}},
                  {"type":"DiscussionNote","body":"chat"}]},
        {"notes":[{"body":"untyped"},{"type":"DiffNote","body":"gone","position":{"old_path":"deleted.c"}},{"type":"DiffNote"}]}])")}}));
    auto threads = client(ForgeKind::gitlab, server)->reviewComments(4);
    ASSERT_TRUE(threads) << threads.error().message();
    // Only notes of type DiffNote become threads, including resolved ones. The new path is
    // preferred and the old one fills in when there is no new path, as for deleted.c. A DiffNote
    // with no other fields still yields an empty thread. The last field is empty throughout, as
    // these notes carry no diff text.
    EXPECT_EQ(*threads, (std::vector<ReviewThread>{{"n.c", 4, "u1", "a", ""},
                                                    {"deleted.c", std::nullopt, "", "gone", ""},
                                                    {"", std::nullopt, "", "", ""}}));
}

TEST(GitLabForge, ErrorBodies) {
    LoopbackHTTPServer server(testing::routes({
        {"GET /api/v4/projects/octo%2Fapp/merge_requests", answer(R"({"message":["source_branch is invalid"]})", 400)},
        {"GET /api/v4/projects/octo%2Fapp/merge_requests/1/discussions", answer(R"([{"id":"x"}])")},
    }));
    auto forge = client(ForgeKind::gitlab, server);
    auto status = forge->pullRequestStatus("b");
    ASSERT_FALSE(status);
    // Here message is an array and not a string, so the raw body is kept as the detail.
    EXPECT_EQ(status.error(), ForgeError::http(400, R"({"message":["source_branch is invalid"]})"));
    auto comments = forge->reviewComments(1);
    ASSERT_FALSE(comments);
    EXPECT_EQ(comments.error().kind, ForgeError::Kind::decoding);
    // The error has to name the missing member, otherwise a changed answer would be hard to trace.
    EXPECT_NE(comments.error().detail.find("notes"), std::string::npos) << comments.error().detail;
}

// ---- Forgejo ----

std::string pr(int number, const std::string& ref, const std::string& extra) {
    // The sha is derived from the number, so pr(3, ...) has sha3 and the routes can tell which
    // pull request was picked. The extra text is inserted as raw JSON members, without a leading
    // comma.
    return "{\"number\":" + std::to_string(number) + ",\"state\":\"open\",\"head\":{\"ref\":\"" + ref + "\",\"sha\":\"sha" +
           std::to_string(number) + "\"}" + (extra.empty() ? "" : "," + extra) + "}";
}

TEST(ForgejoForge, PagesThroughPullRequestsUntilTheBranchIsFound) {
    LoopbackHTTPServer server([](const RecordedRequest& r) -> CannedResponse {
        if (r.path() == "/api/v1/repos/octo/app/pulls") {
            // The ampersand after the number keeps page=1 from also matching page=10.
            if (r.query().find("page=1&") != std::string::npos) return json(200, "[" + pr(1, "other", "") + "]");
            if (r.query().find("page=2&") != std::string::npos)
                return json(200, "[" + pr(2, "feat", R"("updated_at":"2025-01-01","html_url":"")") + "," +
                                     pr(3, "feat", R"("updated_at":"2025-02-01","merged":true,"state":"closed")") + "," +
                                     pr(4, "feat", R"("updated_at":"2025-02-01","html_url":"https://fj/4")") + "]");
            return json(200, "[]");
        }
        // Only pull request 3 has a status and reviews to fetch; asking about 2 or 4 would meet
        // the 404 below.
        if (r.path() == "/api/v1/repos/octo/app/commits/sha3/status") return json(200, R"({"state":"error"})");
        if (r.path() == "/api/v1/repos/octo/app/pulls/3/reviews") return json(200, "[]");
        return json(404, "");
    });
    auto status = client(ForgeKind::forgejo, server)->pullRequestStatus("feat");
    ASSERT_TRUE(status) << status.error().message();
    // Of equal update times the first listed wins; no web address given: built from the remote.
    EXPECT_EQ(**status, (PRStatus{PRState::merged, CheckState::failing, 0, "https://forge.test/octo/app/pulls/3", 3}));
    auto sent = targets(server);
    // Two pages, one commit status and one review list. Page 1 holds a single entry against a
    // limit of 50, so a short page does not end the search, while finding the branch on page 2
    // does.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0], "GET /api/v1/repos/octo/app/pulls?state=all&sort=recentupdate&page=1&limit=50");
    EXPECT_EQ(sent[1], "GET /api/v1/repos/octo/app/pulls?state=all&sort=recentupdate&page=2&limit=50");
    auto first = server.requests().at(0);
    EXPECT_EQ(first.header("Authorization"), "token tok-123");
    EXPECT_EQ(first.header("Accept"), "application/json");
    EXPECT_EQ(first.header("User-Agent"), "Kestrune");

    // The list ends without the branch.
    auto missing = client(ForgeKind::forgejo, server)->pullRequestStatus("nope");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->has_value());
}

TEST(ForgejoForge, ChecksAndChangeRequests) {
    struct Case {
        std::string status;
        CheckState checks;
    };
    // Six of these reviews request changes, yet only 2 are expected to count, so the number is not
    // one per review. Reviewer b, for instance, asks twice, and two of the requests name no user.
    const std::string reviews = R"([
        {"id":1,"state":"REQUEST_CHANGES","user":{"username":"a","login":"ignored"}},
        {"id":2,"state":"REQUEST_CHANGES","user":{"login":"b"}},
        {"id":3,"state":"REQUEST_CHANGES","user":{"login":"b"}},
        {"id":4,"state":"REQUEST_CHANGES","user":{"login":"c"}},
        {"id":5,"state":"COMMENT","user":{"login":"c"}},
        {"id":6,"state":"REQUEST_CHANGES"},
        {"id":7,"state":"REQUEST_CHANGES","user":{}},
        {"id":8,"user":{"login":"a"}}])";
    // A missing, empty or unfamiliar state such as warning means no checks, not a failure.
    for (const auto& c : std::vector<Case>{{"{}", CheckState::none},
                                           {R"({"state":""})", CheckState::none},
                                           {R"({"state":"warning"})", CheckState::none},
                                           {R"({"state":"success"})", CheckState::passing},
                                           {R"({"state":"failure"})", CheckState::failing},
                                           {R"({"state":"pending"})", CheckState::pending}}) {
        // The handler refers to c and reviews by reference, which works because both outlive the
        // server of this round.
        LoopbackHTTPServer server([&](const RecordedRequest& r) -> CannedResponse {
            if (r.path() == "/api/v1/repos/octo/app/pulls")
                return json(200, r.query().find("page=1&") != std::string::npos ? "[" + pr(8, "b", R"("state":"closed")") + "]" : "[]");
            if (r.path() == "/api/v1/repos/octo/app/commits/sha8/status") return json(200, c.status);
            if (r.path() == "/api/v1/repos/octo/app/pulls/8/reviews") return json(200, reviews);
            return json(404, "");
        });
        auto status = client(ForgeKind::forgejo, server)->pullRequestStatus("b");
        ASSERT_TRUE(status) << status.error().message();
        EXPECT_EQ((*status)->checks, c.checks) << c.status;
        EXPECT_EQ((*status)->unresolvedReviewCount, 2);
    }
}

TEST(ForgejoForge, GathersReviewCommentsReviewByReview) {
    LoopbackHTTPServer server(testing::routes({
        {"GET /api/v1/repos/octo/app/pulls/2/reviews", answer(R"([{"id":10,"state":"APPROVED"},{"state":"COMMENT"},{"id":11},{"id":12}])")},
        {"GET /api/v1/repos/octo/app/pulls/2/reviews/10/comments",
         answer(R"([{"path":"a","line":1,"user":{"login":"x"},"body":"one","diff_hunk":"@@"},{}])")},
        {"GET /api/v1/repos/octo/app/pulls/2/reviews/11/comments", answer("[]")},
        {"GET /api/v1/repos/octo/app/pulls/2/reviews/12/comments", answer(R"([{"path":"b","user":{"username":"y"},"body":"two"}])")},
    }));
    auto threads = client(ForgeKind::forgejo, server)->reviewComments(2);
    ASSERT_TRUE(threads) << threads.error().message();
    // Threads follow the order of the reviews, and the empty comment object of review 10 is kept
    // as an empty thread.
    EXPECT_EQ(*threads, (std::vector<ReviewThread>{{"a", 1, "x", "one", "@@"}, {"", std::nullopt, "", "", ""}, {"b", std::nullopt, "y", "two", ""}}));
    // One request lists the reviews and one follows for each of the three with an id.
    EXPECT_EQ(server.requests().size(), 4u);

    // One failing comments request fails the whole operation.
    LoopbackHTTPServer failing(testing::routes({
        {"GET /api/v1/repos/octo/app/pulls/2/reviews", answer(R"([{"id":10},{"id":11}])")},
        {"GET /api/v1/repos/octo/app/pulls/2/reviews/10/comments", answer("[{}]")},
        {"GET /api/v1/repos/octo/app/pulls/2/reviews/11/comments", answer(R"({"message":"boom"})", 500)},
    }));
    auto failed = client(ForgeKind::forgejo, failing)->reviewComments(2);
    ASSERT_FALSE(failed);
    // The comment already read from review 10 is not returned; the caller gets only the error,
    // with its text taken from message.
    EXPECT_EQ(failed.error(), ForgeError::http(500, "boom"));
}

TEST(ForgejoForge, CreatedPullRequestWithoutAddressGetsOneBuilt) {
    LoopbackHTTPServer server(testing::routes({{"POST /api/v1/repos/octo/app/pulls", answer(R"({"number":5,"html_url":"","state":"closed"})", 201)}}));
    auto created = client(ForgeKind::forgejo, server)->createPullRequest({"t", "b", "h", "main"});
    ASSERT_TRUE(created) << created.error().message();
    // An empty address is treated as none and replaced by one made from host, owner, repository
    // and number. As with GitHub, the closed state in the answer is not taken over.
    EXPECT_EQ(*created, (PullRequest{5, "https://forge.test/octo/app/pulls/5", PRState::open}));
    EXPECT_EQ(parseJSON(server.requests().at(0).body).value(), Json::parse(R"({"title":"t","body":"b","head":"h","base":"main"})"));
}

}  // namespace
}  // namespace kestrune
