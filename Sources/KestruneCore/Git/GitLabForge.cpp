/*
 * Turns GitLab's merge request API into the forge-neutral results of the RESTForge interface. Each
 * public method builds a GitLabCalls from the forge's remote and token, gets a request from it and
 * hands that to ForgeRequest::send, which names the type to decode the JSON into. The first step
 * that fails ends the method with that step's error, so a caller gets a whole result or an error.
 * The status lookup chains three GETs, because the later two need the iid that the first one
 * finds.
 */
#include "Git/GitLabForge.h"

#include <nlohmann/json.hpp>

#include "Git/ForgeRequest.h"

namespace kestrune {

namespace {

// Serves both the answer to a create and the entries of a list. The iid is the number that goes
// into merge request paths and comes back to callers as the pull request's number.
struct MRItem {
    int64_t iid = 0;
    std::string web_url;
    std::string state;
};
bool fromJSON(const Json& j, MRItem& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("iid", r.iid) && o.map("web_url", r.web_url) && o.map("state", r.state);
}

struct Pipeline {
    std::optional<std::string> status;
};
bool fromJSON(const Json& j, Pipeline& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.mapOptional("status", r.status);
}

// Where a diff note sits. Everything is optional, and reviewComments picks the path and line from
// what is there.
struct Position {
    std::optional<std::string> new_path;
    std::optional<std::string> old_path;
    std::optional<int64_t> new_line;
};
bool fromJSON(const Json& j, Position& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.mapOptional("new_path", r.new_path) && o.mapOptional("old_path", r.old_path) &&
           o.mapOptional("new_line", r.new_line);
}

struct Author {
    std::optional<std::string> username;
};
bool fromJSON(const Json& j, Author& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.mapOptional("username", r.username);
}

// The flags are optional so that a note without them differs from one that says false;
// unresolvedCount relies on this.
struct Note {
    std::optional<std::string> type;
    std::optional<std::string> body;
    std::optional<bool> resolvable;
    std::optional<bool> resolved;
    std::optional<Author> author;
    std::optional<Position> position;
};
bool fromJSON(const Json& j, Note& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.mapOptional("type", r.type) && o.mapOptional("body", r.body) && o.mapOptional("resolvable", r.resolvable) &&
           o.mapOptional("resolved", r.resolved) && o.mapOptional("author", r.author) && o.mapOptional("position", r.position);
}

struct Discussion {
    std::vector<Note> notes;
};
bool fromJSON(const Json& j, Discussion& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("notes", r.notes);
}

// Reduces a pipeline to a check state. No pipeline and a pipeline without a status both give none;
// a status not named here, such as "running", counts as pending.
CheckState pipelineState(const std::optional<Pipeline>& pipeline) {
    if (!pipeline || !pipeline->status) return CheckState::none;
    const std::string& s = *pipeline->status;
    if (s == "success") return CheckState::passing;
    if (s == "failed" || s == "canceled") return CheckState::failing;
    return CheckState::pending;
}

// Counts discussions, not notes: the break leaves a discussion at its first open note. One
// discussion with two open notes and another with only resolved notes give 1.
int64_t unresolvedCount(const std::vector<Discussion>& discussions) {
    int64_t n = 0;
    for (const auto& d : discussions) {
        for (const auto& note : d.notes) {
            // Comparing an empty optional with a value gives false, so a note lacking either flag
            // is not counted.
            if (note.resolvable == true && note.resolved == false) {
                ++n;
                break;
            }
        }
    }
    return n;
}

}  // namespace

namespace {
// Holds references to the forge's remote and token, so it must not outlive the forge; the methods
// below keep it as a local.
struct GitLabCalls {
    const ForgeRemote& remote;
    const std::string& token;
    // The project by its whole path (every group), as one encoded path segment.
    std::string projectPath() const { return "/projects/" + ForgeRequest::encodeSegment(remote.fullPath()); }
    Result<HTTPRequest, ForgeError> request(const std::string& path, const ForgeRequest::QueryItems& query,
                                            const char* method) const {
        // projectPath has already encoded the slashes between groups, and a second encoding would
        // escape the percent signs too: "%2F" would become "%252F" and name another project.
        auto url = ForgeRequest::url(remote.apiBaseURL, path, query, ForgeRequest::PathEncoding::alreadyEncoded);
        if (!url) return unexpected(url.error());
        return ForgeRequest::request(*url, method, {{"PRIVATE-TOKEN", token}});
    }
};
}  // namespace

Result<PullRequest, ForgeError> GitLabForge::createPullRequest(const PullRequestDraft& draft) const {
    GitLabCalls calls{remote_, token_};
    auto request = calls.request(calls.projectPath() + "/merge_requests", {}, "POST");
    if (!request) return unexpected(request.error());
    ForgeRequest::setJSONBody(*request, Json{{"source_branch", draft.head},
                                             {"target_branch", draft.base},
                                             {"title", draft.title},
                                             {"description", draft.body}});
    // The answer must decode as an MRItem, although its state is not used: a merge request just
    // created is reported as open.
    auto response = ForgeRequest::send<MRItem>(http_, *request);
    if (!response) return unexpected(response.error());
    return PullRequest{response->iid, response->web_url, PRState::open};
}

// Finds the branch's merge request, then reads its pipelines and discussions. A branch without a
// merge request is a success holding an empty optional, which callers must tell apart from an
// error.
Result<std::optional<PRStatus>, ForgeError> GitLabForge::pullRequestStatus(const std::string& branch) const {
    GitLabCalls calls{remote_, token_};
    const std::string mrs = calls.projectPath() + "/merge_requests";
    // state=all lets merged and closed merge requests be found as well; ordering by update time
    // with one entry per page picks a single one when the branch has had several.
    auto listRequest =
        calls.request(mrs, {{"source_branch", branch}, {"state", "all"}, {"order_by", "updated_at"}, {"per_page", "1"}}, "GET");
    if (!listRequest) return unexpected(listRequest.error());
    auto list = ForgeRequest::send<std::vector<MRItem>>(http_, *listRequest);
    if (!list) return unexpected(list.error());
    if (list->empty()) return std::optional<PRStatus>();
    // A reference into list, which therefore has to stay alive and unchanged until the status is
    // built.
    const MRItem& item = list->front();
    const std::string one = mrs + "/" + std::to_string(item.iid);

    auto pipelinesRequest = calls.request(one + "/pipelines", {}, "GET");
    if (!pipelinesRequest) return unexpected(pipelinesRequest.error());
    auto pipelines = ForgeRequest::send<std::vector<Pipeline>>(http_, *pipelinesRequest);
    if (!pipelines) return unexpected(pipelines.error());

    auto discussionsRequest = calls.request(one + "/discussions", {}, "GET");
    if (!discussionsRequest) return unexpected(discussionsRequest.error());
    auto discussions = ForgeRequest::send<std::vector<Discussion>>(http_, *discussionsRequest);
    if (!discussions) return unexpected(discussions.error());

    // A locked merge request counts as closed, and any state not named here counts as open.
    PRState state = item.state == "merged"                          ? PRState::merged
                    : item.state == "closed" || item.state == "locked" ? PRState::closed
                                                                       : PRState::open;
    // Only the first pipeline listed decides the check state. With an empty list the optional
    // stays empty and pipelineState gives none.
    std::optional<Pipeline> first;
    if (!pipelines->empty()) first = pipelines->front();
    return std::optional<PRStatus>(PRStatus{state, pipelineState(first), unresolvedCount(*discussions), item.web_url, item.iid});
}

// Flattens the discussions into one ReviewThread per diff note, in the order received, so a reply
// that is a diff note gets its own entry. Resolved notes are included.
Result<std::vector<ReviewThread>, ForgeError> GitLabForge::reviewComments(int64_t prNumber) const {
    GitLabCalls calls{remote_, token_};
    auto request = calls.request(calls.projectPath() + "/merge_requests/" + std::to_string(prNumber) + "/discussions", {}, "GET");
    if (!request) return unexpected(request.error());
    auto discussions = ForgeRequest::send<std::vector<Discussion>>(http_, *request);
    if (!discussions) return unexpected(discussions.error());
    std::vector<ReviewThread> threads;
    for (const auto& d : *discussions) {
        for (const auto& note : d.notes) {
            // Keeps only notes attached to the diff; a note without a type also differs from
            // "DiffNote" and is skipped.
            if (note.type != "DiffNote") continue;
            ReviewThread t;
            if (note.position) {
                // The new path wins, so a renamed file goes by its present name; the old path is
                // the fallback, and the empty string stands for neither.
                t.file = note.position->new_path ? *note.position->new_path : note.position->old_path.value_or("");
                // Stays empty when the position has no line on the new side.
                t.line = note.position->new_line;
            }
            t.author = note.author ? note.author->username.value_or("") : "";
            t.body = note.body.value_or("");
            threads.push_back(std::move(t));
        }
    }
    return threads;
}

}  // namespace kestrune
