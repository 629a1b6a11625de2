/*
 * Checks the path from a git remote address to a forge's answer. ForgeRemote::parse turns the
 * address into host, kind, owner, repository and API base, and Forges::make picks a client by that
 * kind. ForgeRequest builds the URLs and turns error statuses into ForgeError values, whose
 * messages are pinned too. The HTTP tests send real requests to LoopbackHTTPServer instances and
 * look at both the reply and what the server recorded.
 */
#include <gtest/gtest.h>

#include "Git/Forge.h"
#include "Git/ForgeRemote.h"
#include "Git/ForgeRequest.h"
#include "Git/Forges.h"
#include "LoopbackHTTPServer.h"

namespace kestrune {
namespace {

using testing::CannedResponse;
using testing::LoopbackHTTPServer;

TEST(ForgeRemote, ParsesTheRemoteForms) {
    struct Case {
        std::string url;
        std::optional<ForgeKind> hint;
        std::optional<ForgeRemote> expected;
    };
    // Builds the expected value. The namespace falls back to the owner, so just the nested group
    // case has to spell it out.
    auto remote = [](std::string host, std::optional<ForgeKind> kind, std::string owner, std::string repo, std::string api,
                     std::string ns = "") {
        return ForgeRemote{host, kind, owner, repo, api, ns.empty() ? owner : ns};
    };
    const std::string v1 = "https://code.example/api/v1";
    // The last path part is the repository, the one before it the owner, and everything before the
    // repository the namespace: group/sub/r.git gives owner sub, repository r, namespace
    // group/sub. Ports and user info don't reach the API base, and the host starts after the last
    // @, so pa@ss stays inside the password. A kind found in the host name beats the hint:
    // Git.MyGitLab.Corp stays gitlab although github was hinted. One .git suffix is removed, so
    // r.git.git becomes r.git.
    const std::vector<Case> cases = {
        {"git@code.example:o/r.git", {}, remote("code.example", {}, "o", "r", v1)},
        {"code.example:o/r", {}, remote("code.example", {}, "o", "r", v1)},
        {"ssh://git@code.example/o/r.git", {}, remote("code.example", {}, "o", "r", v1)},
        {"ssh://git@code.example:2222/o/r.git", {}, remote("code.example", {}, "o", "r", v1)},
        {"https://code.example/o/r.git", {}, remote("code.example", {}, "o", "r", v1)},
        {"https://code.example:8443/o/r/", {}, remote("code.example", {}, "o", "r", v1)},
        {"https://code.example/group/sub/r.git", {}, remote("code.example", {}, "sub", "r", v1, "group/sub")},
        {"  https://code.example/o/r.git\n", {}, remote("code.example", {}, "o", "r", v1)},
        {"https://user:pa@ss@code.example/o/r", {}, remote("code.example", {}, "o", "r", v1)},
        {"git@Git.MyGitLab.Corp:o/r.git", ForgeKind::github, remote("Git.MyGitLab.Corp", ForgeKind::gitlab, "o", "r", "https://Git.MyGitLab.Corp/api/v4")},
        {"git@github.com:o/r.git", ForgeKind::forgejo, remote("github.com", ForgeKind::github, "o", "r", "https://api.github.com")},
        {"https://GitHub.com/o/r", {}, remote("GitHub.com", ForgeKind::github, "o", "r", "https://GitHub.com/api/v3")},
        {"https://github.corp.example/o/r", {}, remote("github.corp.example", ForgeKind::github, "o", "r", "https://github.corp.example/api/v3")},
        {"git@code.example:o/r.git", ForgeKind::forgejo, remote("code.example", ForgeKind::forgejo, "o", "r", v1)},
        {"git@code.example:o/r.git", ForgeKind::gitlab, remote("code.example", ForgeKind::gitlab, "o", "r", "https://code.example/api/v4")},
        {"https://code.example/o/r.git.git", {}, remote("code.example", {}, "o", "r.git", v1)},
        {"https://code.example/o/.git", {}, std::nullopt},
        {"https://user@/o/r", {}, std::nullopt},
        {"https://code.example", {}, std::nullopt},
        {"https://code.example/r", {}, std::nullopt},
        {"/path/to/checkout", {}, std::nullopt},
        {"file:///path/to/checkout", {}, std::nullopt},
        {"   ", {}, std::nullopt},
        {"https://code.example/../r", {}, std::nullopt},
    };
    // The address is printed on failure because the table shares a single expectation.
    for (const auto& c : cases) EXPECT_EQ(ForgeRemote::parse(c.url, c.hint), c.expected) << c.url;
}

TEST(ForgeRemote, KindsReadOnlyTheirRawValues) {
    EXPECT_EQ(forgeKind("gitlab"), ForgeKind::gitlab);
    EXPECT_EQ(forgeKind("GitLab"), std::nullopt);
    EXPECT_EQ(allForgeKinds(), (std::vector<ForgeKind>{ForgeKind::github, ForgeKind::gitlab, ForgeKind::forgejo}));
    // With no kind from the host or a hint there is no client to choose, so the caller gets null
    // and must check for it.
    EXPECT_EQ(Forges::make(*ForgeRemote::parse("git@code.example:o/r"), "t", {}), nullptr);
    EXPECT_NE(Forges::make(*ForgeRemote::parse("git@code.example:o/r", ForgeKind::forgejo), "t", {}), nullptr);
}

TEST(ForgeError, Messages) {
    // The detail follows a colon when there is one; an empty detail ends the sentence right after
    // the status.
    EXPECT_EQ(ForgeError::http(422, "Validation Failed").message(), "Forge request failed (HTTP 422): Validation Failed.");
    EXPECT_EQ(ForgeError::http(500, "").message(), "Forge request failed (HTTP 500).");
    EXPECT_EQ(ForgeError::decoding("number: missing").message(), "Couldn't read the forge response: number: missing.");
    EXPECT_EQ(ForgeError::transport("timed out.").message(), "Couldn't reach the forge: timed out..");
    EXPECT_EQ(ForgeError::notFound().message(), "Not found on the forge (repository, branch, or PR).");
    EXPECT_EQ(ForgeError::unauthorized().message(), "Authentication failed \u2014 check the forge token in Settings.");
}

TEST(ForgeRequest, MapsErrorStatuses) {
    // 401 and 404 have their own error kinds and drop the body. The other statuses tried here keep
    // their number and a detail.
    EXPECT_EQ(ForgeRequest::mapError(401, "{\"message\":\"Bad credentials\"}"), ForgeError::unauthorized());
    EXPECT_EQ(ForgeRequest::mapError(404, "x"), ForgeError::notFound());
    EXPECT_EQ(ForgeRequest::mapError(403, "{\"message\":\"rate limited\"}"), ForgeError::http(403, "rate limited"));
    // The detail is taken from message when that is a string. Here it is an array, so the raw body
    // is kept instead, just as for the HTML page below.
    EXPECT_EQ(ForgeRequest::mapError(400, "{\"message\":[\"a\"]}"), ForgeError::http(400, "{\"message\":[\"a\"]}"));
    EXPECT_EQ(ForgeRequest::mapError(502, "<html>bad gateway</html>"), ForgeError::http(502, "<html>bad gateway</html>"));
    // These bytes aren't valid UTF-8, so the detail becomes empty rather than carrying broken
    // text.
    EXPECT_EQ(ForgeRequest::mapError(0, "\xff\xfe"), ForgeError::http(0, ""));
}

TEST(ForgeRequest, BuildsURLs) {
    using E = ForgeRequest::PathEncoding;
    EXPECT_EQ(ForgeRequest::url("https://api.github.com", "/repos/o/r/pulls", {}, E::encodeHere).value(),
              "https://api.github.com/repos/o/r/pulls");
    // encodeHere escapes the space and the # but keeps the slashes as separators, so o w/r#x
    // becomes o%20w/r%23x. An unescaped # would cut the rest of the path off as a fragment.
    EXPECT_EQ(ForgeRequest::url("https://h/api/v1", "/repos/o w/r#x/pulls", {{"state", "all"}}, E::encodeHere).value(),
              "https://h/api/v1/repos/o%20w/r%23x/pulls?state=all");
    // A branch can never add or change a query parameter.
    EXPECT_EQ(ForgeRequest::url("https://h/api/v3", "/p", {{"head", "o:a&state=open+x"}}, E::encodeHere).value(),
              "https://h/api/v3/p?head=o%3Aa%26state%3Dopen%2Bx");
    // The %2F has to survive as it is: escaping it again would give %252F, and decoding it would
    // split one project id into two path parts.
    EXPECT_EQ(ForgeRequest::url("https://h/api/v4", "/projects/team%2Fapp", {}, E::alreadyEncoded).value(),
              "https://h/api/v4/projects/team%2Fapp");
    EXPECT_EQ(ForgeRequest::url("not a url", "/p", {}, E::encodeHere).error(), ForgeError::transport("bad url"));
    // A single segment has its slash escaped as well, which is how a value fit for alreadyEncoded
    // is made.
    EXPECT_EQ(ForgeRequest::encodeSegment("team/app;x%y z"), "team%2Fapp%3Bx%25y%20z");
}

// An HTTP status, even 503, is a successful result that the caller has to look at. The error side
// is used when no response arrives at all.
TEST(ForgeHTTP, ReturnsEveryStatusAndMapsTransportFailures) {
    LoopbackHTTPServer server([](const testing::RecordedRequest& r) -> CannedResponse {
        if (r.path() == "/fail") return {503, "busy", {}};
        return {200, "{\"echo\":\"" + r.method + "\"}", {}};
    });
    auto http = Forges::urlSessionHTTP(20);
    HTTPRequest request;
    request.url = server.baseURL() + "/fail";
    auto failed = http(request);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, 503);
    EXPECT_EQ(failed->body, "busy");

    // The same request object is reused, so fields that aren't set again keep their earlier
    // values.
    request.url = server.baseURL() + "/ok";
    request.method = "POST";
    request.body = "{}";
    auto ok = http(request);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->body, "{\"echo\":\"POST\"}");
    EXPECT_EQ(server.requests().back().body, "{}");

    int closedPort = 0;
    {
        // This server exists just to obtain a port number. Leaving the block runs its destructor,
        // which closes the listening socket, so the later connection finds nobody there.
        LoopbackHTTPServer gone([](const testing::RecordedRequest&) { return CannedResponse{}; });
        closedPort = gone.port();
    }
    request.url = "http://127.0.0.1:" + std::to_string(closedPort) + "/x";
    auto unreachable = http(request);
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error().kind, ForgeError::Kind::transport);
    EXPECT_FALSE(unreachable.error().detail.empty());
}

TEST(ForgeHTTP, FollowsRedirectsOnlyWithinTheSameOrigin) {
    // Declared before the other server because that one's handler refers to it. Locals are
    // destroyed in reverse order, so the handler's thread has been joined before this object goes
    // away.
    LoopbackHTTPServer elsewhere([](const testing::RecordedRequest&) { return CannedResponse{200, "[]", {}}; });
    // Both servers are on the loopback address and differ by port, which is enough to make them
    // different origins.
    LoopbackHTTPServer server([&](const testing::RecordedRequest& r) -> CannedResponse {
        if (r.path() == "/moved") return {301, "", {{"Location", "/repos/new/r/pulls"}}};
        if (r.path() == "/away") return {307, "", {{"Location", elsewhere.baseURL() + "/steal"}}};
        return {200, "[1]", {}};
    });
    auto http = Forges::urlSessionHTTP(20);
    HTTPRequest request;
    request.headers = {{"PRIVATE-TOKEN", "secret"}};
    request.url = server.baseURL() + "/moved";
    auto moved = http(request);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->status, 200);
    EXPECT_EQ(server.requests().back().path(), "/repos/new/r/pulls");
    // The custom header must still be there after a redirect within the origin, or the second
    // request would arrive without its token.
    EXPECT_EQ(server.requests().back().header("PRIVATE-TOKEN"), "secret");

    request.url = server.baseURL() + "/away";
    auto away = http(request);
    ASSERT_TRUE(away);
    // The redirect itself comes back as the result, and the empty request list shows that the
    // token never left for the other origin.
    EXPECT_EQ(away->status, 307);
    EXPECT_TRUE(elsewhere.requests().empty());
}

}  // namespace
}  // namespace kestrune
