/*
 * Checks the JSON form of the automation method records by running tables of sample objects
 * through one shared routine. Each table row pairs a complete sample with its required member
 * names, and type-erased functions decode it, encode it again and, for parameter records, pass it
 * through the server's parameter decoding. checkRecords then derives the missing, null, wrong-type
 * and unknown-member variants from the sample, so a new record needs only one row. Checks outside
 * the tables cover what those variants can't reach, such as bad list elements and exact output
 * text. The last two tests tie records to methods and follow a request through a typed handler.
 */
#include "Automation/AutomationMethodRecords.h"

#include <functional>
#include <type_traits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrune {
namespace {

// One record's table row: a JSON object with every member, and which members are required.
struct RecordCase {
    std::string name;
    // Must hold every member, optional ones included, since the variants are made from the members
    // found here. A member left out would go untested.
    Json full;
    // Each name listed must also be a key of full, because checkRecords walks the keys of full and
    // looks them up here.
    std::vector<std::string> required;
    // Turns on the serverRefuses checks, which make sense only for records that travel as
    // "params".
    bool isParams;
    // The std::function members hide the record type, so rows for different records can sit in one
    // vector.
    std::function<bool(const Json&)> decodes;
    std::function<Json(const Json&)> roundTrip;  // decode, then encode
    std::function<bool(const Json&)> serverRefuses;  // the request {"params": ...} gets -32602
};

// Builds a row whose three lambdas are bound to T. None of them captures anything, so a row stays
// valid after the call and can be moved freely.
template <class T>
RecordCase record(std::string name, Json full, std::vector<std::string> required, bool isParams) {
    return {std::move(name), std::move(full), std::move(required), isParams,
            [](const Json& j) { return decodeJSON<T>(j).has_value(); },
            [](const Json& j) {
                // A refused decode gives a null Json. That never equals the object checkRecords
                // expects, so the comparison fails without an empty result being dereferenced.
                auto r = decodeJSON<T>(j);
                return r ? toJSON(*r) : Json();
            },
            [](const Json& params) {
                // Wraps the bare value in a full request, because decodeParams takes the request
                // and finds "params" in it.
                auto r = AutomationWire::decodeParams<T>(Json{{"jsonrpc", "2.0"}, {"id", 1}, {"params", params}});
                // Only the invalidParams error counts as a refusal. Any other error returns false
                // and so shows up as a failed expectation.
                return !r && r.error() == AutomationWire::invalidParams();
            }};
}
template <class T>
RecordCase params(std::string name, Json full, std::vector<std::string> required) {
    return record<T>(std::move(name), std::move(full), std::move(required), true);
}
template <class T>
RecordCase result(std::string name, Json full, std::vector<std::string> required) {
    return record<T>(std::move(name), std::move(full), std::move(required), false);
}

// Picks a value of a JSON type the member can't have. The choices are near misses: 1 in place of
// true and "42" in place of 42 would slip through a decoder that converts between types, and
// checkRecords requires both to be refused.
Json wrongType(const Json& v) {
    if (v.is_string()) return 42;
    if (v.is_boolean()) return 1;
    if (v.is_number()) return "42";
    return "x";  // arrays and objects
}

// Runs each row through the same contract: the full sample survives decode and encode, unknown
// members are dropped, null counts as absent, and a wrong type is refused even for an optional
// member.
void checkRecords(const std::vector<RecordCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Stops the whole table at the first sample that doesn't decode, because the later checks
        // all start from a good sample.
        ASSERT_TRUE(c.decodes(c.full));
        EXPECT_EQ(c.roundTrip(c.full), c.full);
        Json extra = c.full;
        extra["someUnknownKey"] = Json::array({1});
        // Compared with c.full and not with extra: the unknown key must neither break decoding nor
        // come back on encoding.
        EXPECT_EQ(c.roundTrip(extra), c.full);
        // An array or a null is refused even for records such as CreateTabParams, whose members
        // are all optional.
        EXPECT_FALSE(c.decodes(Json::array()));
        EXPECT_FALSE(c.decodes(Json()));
        for (auto it = c.full.begin(); it != c.full.end(); ++it) {
            const std::string& key = it.key();
            SCOPED_TRACE(key);
            bool required = std::find(c.required.begin(), c.required.end(), key) != c.required.end();
            // Each variant starts from a fresh copy of the full sample and changes just this key,
            // so a failure points at this member alone.
            Json missing = c.full;
            missing.erase(key);
            Json null = c.full;
            null[key] = nullptr;
            Json wrong = c.full;
            wrong[key] = wrongType(it.value());
            // Missing and null must behave the same: both are refused for a required member and
            // both are accepted for an optional one.
            EXPECT_EQ(c.decodes(missing), !required);
            EXPECT_EQ(c.decodes(null), !required);
            if (!required) {
                EXPECT_EQ(c.roundTrip(null), missing);  // absent, never written as null
            }
            // Applies to optional members too. One that is present with the wrong type is an error
            // and is not read as absent.
            EXPECT_FALSE(c.decodes(wrong));
            // Integer members must not be rounded or cut: a "lines" of 10 becomes 1.5 here, and
            // the decode has to fail.
            if (it.value().is_number_integer()) {
                Json fraction = c.full;
                fraction[key] = 1.5;
                EXPECT_FALSE(c.decodes(fraction));
            }
            if (c.isParams) {
                // Only required members are tested as missing on the server side, since leaving
                // out an optional one is a valid request.
                if (required) {
                    EXPECT_TRUE(c.serverRefuses(missing));
                }
                EXPECT_TRUE(c.serverRefuses(wrong));
            }
        }
        if (c.isParams) {
            EXPECT_FALSE(c.serverRefuses(c.full));
            // An empty object is refused exactly when something is required: InfoParams needs
            // topic and refuses {}, while CreateTabParams needs nothing and accepts it.
            EXPECT_EQ(c.serverRefuses(Json::object()), !c.required.empty());
            // "params" must be an object even when every member is optional.
            EXPECT_TRUE(c.serverRefuses(Json()));
        }
    }
}

TEST(MethodRecords, ListingInfoAndCapabilities) {
    // The samples nest, pane in tab and tab in workspace, so the larger rows also check that lists
    // of records decode and encode element by element.
    Json pane = {{"id", "P"}, {"name", "n"}, {"kind", "claude"}, {"status", "idle"}, {"worktreePath", "/w"}};
    Json tab = {{"id", "T"}, {"name", "t"}, {"panes", Json::array({pane})}};
    Json ws = {{"id", "/p"}, {"name", "p"}, {"path", "/p"}, {"selected", true}, {"tabs", Json::array({tab})}};
    checkRecords({
        result<PaneInfo>("PaneInfo", pane, {"id", "kind", "status"}),
        result<TabInfo>("TabInfo", tab, {"id", "name", "panes"}),
        result<WorkspaceInfo>("WorkspaceInfo", ws, {"id", "name", "selected", "tabs"}),
        result<ListWorkspacesResult>("ListWorkspacesResult", {{"workspaces", Json::array({ws})}}, {"workspaces"}),
        params<InfoParams>("InfoParams", {{"topic", "usage"}, {"paneID", "P"}, {"workspace", "2"}}, {"topic"}),
        result<InfoResult>("InfoResult", {{"info", "text"}}, {"info"}),
        result<CapabilitiesResult>("CapabilitiesResult", {{"schemaVersion", 1}, {"methods", {"a"}}},
                                   {"schemaVersion", "methods"}),
    });
    // Kind and status are plain words: unknown ones still decode.
    Json odd = pane;
    odd["kind"] = "Claude";
    odd["status"] = "sleeping";
    EXPECT_TRUE(decodeJSON<PaneInfo>(odd));
    // An empty list is written as [] and not left out. The table above requires "workspaces", so a
    // result without it could not be decoded again.
    EXPECT_EQ(encodeJSON(toJSON(ListWorkspacesResult{})), R"({"workspaces":[]})");

    // The reported capabilities must match the method table: same count, same first and last
    // names, and the schema version checked in the wire tests.
    Json caps = toJSON(currentCapabilities());
    EXPECT_EQ(caps["schemaVersion"], 1);
    ASSERT_EQ(caps["methods"].size(), 38u);
    EXPECT_EQ(caps["methods"].front(), "listWorkspaces");
    EXPECT_EQ(caps["methods"].back(), "agentApproval");
}

TEST(MethodRecords, TabsAndWorkspaces) {
    // Rows with an empty last argument have no required members, so {} is a valid request for
    // them.
    checkRecords({
        params<CreateTabParams>("CreateTabParams", {{"name", "x"}}, {}),
        result<CreateTabResult>("CreateTabResult", {{"tabID", "T"}}, {"tabID"}),
        params<TabRefParams>("TabRefParams", {{"tab", "main"}}, {"tab"}),
        params<RenameTabParams>("RenameTabParams", {{"tab", "main"}, {"name", "n"}}, {"tab", "name"}),
        params<SelectWorkspaceParams>("SelectWorkspaceParams", {{"workspace", "2"}, {"direction", "next"}}, {}),
        result<WorkspaceResult>("WorkspaceResult", {{"ok", true}, {"workspace", "api"}}, {"ok", "workspace"}),
        params<WorkspaceFlagParams>("WorkspaceFlagParams", {{"workspace", "1"}, {"pinned", true}, {"read", false}},
                                    {"workspace"}),
        result<WorkspaceFlagResult>("WorkspaceFlagResult",
                                    {{"ok", true}, {"workspace", "w"}, {"pinned", false}, {"unread", true}},
                                    {"ok", "workspace", "pinned", "unread"}),
    });
    // The table replaces a boolean with 1 only, so the string "true" gets its own check. It must
    // not be converted.
    EXPECT_FALSE(decodeJSON<WorkspaceFlagParams>(Json{{"workspace", "1"}, {"pinned", "true"}}));
}

// Some samples use 0 or "" on purpose-built members such as timeoutSeconds and screen. These must
// survive the round trip as present values and not be dropped as if unset.
TEST(MethodRecords, Panes) {
    checkRecords({
        result<PaneResult>("PaneResult", {{"paneID", "P"}}, {"paneID"}),
        result<OKResult>("OKResult", {{"ok", true}}, {"ok"}),
        params<SplitPaneParams>("SplitPaneParams", {{"layout", "vertical"}, {"kind", "codex"}}, {}),
        params<LaunchParams>("LaunchParams",
                             {{"profile", "claude"}, {"worktree", true}, {"task", "t"}, {"model", "opus"},
                              {"callerPaneID", "C"}},
                             {"profile"}),
        result<LaunchResult>("LaunchResult", {{"paneID", "P"}, {"tabID", "T"}}, {"paneID", "tabID"}),
        params<SendTextParams>("SendTextParams", {{"paneID", "P"}, {"text", "ls\n"}, {"submit", true}},
                               {"paneID", "text"}),
        params<ReadScreenParams>("ReadScreenParams", {{"paneID", "P"}, {"lines", 10}}, {"paneID"}),
        result<ReadScreenResult>("ReadScreenResult", {{"screen", ""}}, {"screen"}),
        params<PaneStatusParams>("PaneStatusParams", {{"paneID", "P"}}, {"paneID"}),
        params<ClosePaneParams>("ClosePaneParams", {{"paneID", "P"}}, {"paneID"}),
        params<SelectPaneParams>("SelectPaneParams", {{"paneID", "P"}}, {"paneID"}),
        result<PaneStatusResult>("PaneStatusResult", {{"status", "running"}}, {"status"}),
        params<WaitIdleParams>("WaitIdleParams",
                               {{"paneID", "P"}, {"paneIDs", {"A", "B"}}, {"timeoutSeconds", 0}}, {}),
        result<PaneWaitStatus>("PaneWaitStatus", {{"paneID", "A"}, {"status", "done"}}, {"paneID", "status"}),
        params<RenamePaneParams>("RenamePaneParams", {{"paneID", "P"}, {"name", " x "}}, {"paneID", "name"}),
    });
    EXPECT_FALSE(decodeJSON<ReadScreenParams>(Json{{"paneID", "P"}, {"lines", "50"}}));
    // The table swaps the whole array for "x", which says nothing about its elements. Here one bad
    // element, the 1 after "A", must refuse the entire list.
    EXPECT_FALSE(decodeJSON<WaitIdleParams>(Json{{"paneIDs", Json::array({"A", 1})}}));
    // An unset optional member is left out of the text, not written as null.
    EXPECT_EQ(encodeJSON(toJSON(SendTextParams{"P", "hi", std::nullopt})), R"({"paneID":"P","text":"hi"})");

    // The list form of waitIdle answers with the array itself.
    using ListResult = MethodRecords<AutomationMethod::waitIdle>::ListResult;
    // This form can't be a table row, because checkRecords expects every record to refuse an
    // array.
    auto r = decodeJSON<RPCResponse<ListResult>>(std::string_view(
        R"({"jsonrpc":"2.0","id":1,"result":[{"paneID":"A","status":"running"},{"paneID":"B","status":"idle"}]})"));
    ASSERT_TRUE(r);
    // The response and its result are separate optionals: the first says the envelope decoded, the
    // second that a result was present. Both must hold before *r->result is read.
    ASSERT_TRUE(r->result);
    EXPECT_EQ(*r->result, (ListResult{{"A", "running"}, {"B", "idle"}}));
}

TEST(MethodRecords, Review) {
    // In BranchStatusResult, branch and base may be absent while the counts, flags and summary may
    // not. An empty profiles list still satisfies a required member, since only presence and type
    // are checked.
    checkRecords({
        params<MergeParams>("MergeParams", {{"paneID", "P"}, {"message", ""}}, {"paneID"}),
        result<MergeResult>("MergeResult", {{"ok", true}, {"summary", "Merged a into main."}}, {"ok", "summary"}),
        params<CreatePRParams>("CreatePRParams", {{"paneID", "P"}, {"title", "t"}}, {"paneID"}),
        result<CreatePRResult>("CreatePRResult", {{"ok", true}, {"number", 12}, {"url", "u"}}, {"ok", "number", "url"}),
        params<ResumeSessionParams>("ResumeSessionParams", {{"paneID", "P"}, {"sessionIndex", 0}}, {"paneID"}),
        result<ResumeSessionResult>("ResumeSessionResult", {{"ok", true}, {"paneID", "P"}, {"sessionID", "S"}},
                                    {"ok", "paneID", "sessionID"}),
        params<CompareParams>("CompareParams", {{"task", "t"}, {"profiles", Json::array()}}, {"task", "profiles"}),
        result<ComparePane>("ComparePane", {{"id", "P"}, {"name", "Claude"}}, {"id", "name"}),
        result<CompareResult>("CompareResult",
                              {{"ok", true}, {"tabID", "T"}, {"panes", Json::array({{{"id", "P"}, {"name", "n"}}})}},
                              {"ok", "tabID", "panes"}),
        params<BranchStatusParams>("BranchStatusParams", {{"paneID", "P"}}, {"paneID"}),
        result<BranchStatusResult>("BranchStatusResult",
                                   {{"branch", "b"}, {"base", "main"}, {"ahead", 2}, {"behind", 0}, {"merged", false},
                                    {"dirty", true}, {"summary", "s"}},
                                   {"ahead", "behind", "merged", "dirty", "summary"}),
        params<ScreenshotPaneParams>("ScreenshotPaneParams", {{"paneID", "P"}}, {"paneID"}),
        result<ScreenshotPaneResult>("ScreenshotPaneResult", {{"pngBase64", ""}}, {"pngBase64"}),
    });
    // A lone string is not widened into a one-element list.
    EXPECT_FALSE(decodeJSON<CompareParams>(Json{{"task", "t"}, {"profiles", "claude"}}));
}

TEST(MethodRecords, Browser) {
    // The ref member is text even when it looks like a number: "3" is accepted, and the number 42
    // that the wrong-type variant puts there is refused. The eval value is text as well, so a
    // result of 2 travels as "2".
    checkRecords({
        params<CreateBrowserPaneParams>("CreateBrowserPaneParams", {{"url", "x.org"}, {"callerPaneID", "C"}}, {}),
        params<BrowserNavigateParams>("BrowserNavigateParams", {{"paneID", "P"}, {"url", "u"}}, {"paneID", "url"}),
        params<BrowserSnapshotParams>("BrowserSnapshotParams", {{"paneID", "P"}}, {"paneID"}),
        result<BrowserSnapshotResult>("BrowserSnapshotResult", {{"outline", "[0] <a a> \"x\""}}, {"outline"}),
        params<BrowserClickParams>("BrowserClickParams", {{"paneID", "P"}, {"ref", "3"}}, {"paneID", "ref"}),
        params<BrowserTypeParams>("BrowserTypeParams", {{"paneID", "P"}, {"ref", "3"}, {"text", ""}},
                                  {"paneID", "ref", "text"}),
        params<BrowserEvalParams>("BrowserEvalParams", {{"paneID", "P"}, {"script", "1+1"}}, {"paneID", "script"}),
        result<BrowserEvalResult>("BrowserEvalResult", {{"value", "2"}}, {"value"}),
        params<BrowserScreenshotParams>("BrowserScreenshotParams", {{"paneID", "P"}}, {"paneID"}),
        result<BrowserScreenshotResult>("BrowserScreenshotResult", {{"pngBase64", "iVBORw0KGgo="}}, {"pngBase64"}),
    });
}

TEST(MethodRecords, WorkflowsPlansAndApprovals) {
    Json board = {{"id", "B"}, {"name", "n"}, {"stageCount", 3}, {"agentCount", 2}, {"lastRunState", "failed"}};
    Json stage = {{"stageID", "S"}, {"state", "running"}, {"summary", ""}};
    // WorkflowCancelResult carries the run's id under "cancelled" and not a flag, so a boolean
    // there would be refused.
    checkRecords({
        params<WorkflowListParams>("WorkflowListParams", {{"workspace", "1"}}, {}),
        result<WorkflowBoardSummary>("WorkflowBoardSummary", board, {"id", "name", "stageCount", "agentCount"}),
        result<WorkflowListResult>("WorkflowListResult", {{"boards", Json::array({board})}}, {"boards"}),
        params<WorkflowRunParams>("WorkflowRunParams", {{"boardID", "B"}, {"board", "n"}, {"workspace", "w"}}, {}),
        result<WorkflowRunStartResult>("WorkflowRunStartResult", {{"runID", "R"}}, {"runID"}),
        params<WorkflowStatusParams>("WorkflowStatusParams", {{"runID", "R"}, {"boardID", "B"}, {"workspace", "w"}}, {}),
        result<WorkflowStageStatusInfo>("WorkflowStageStatusInfo", stage, {"stageID", "state", "summary"}),
        result<WorkflowStatusResult>("WorkflowStatusResult",
                                     {{"runID", "R"}, {"boardID", "B"}, {"state", "running"}, {"stages", Json::array({stage})}},
                                     {"runID", "boardID", "state", "stages"}),
        params<WorkflowCancelParams>("WorkflowCancelParams", {{"runID", "R"}, {"workspace", "w"}}, {"runID"}),
        result<WorkflowCancelResult>("WorkflowCancelResult", {{"cancelled", "R"}}, {"cancelled"}),
        params<PlanOpenParams>("PlanOpenParams", {{"path", "/p/plan.md"}}, {"path"}),
        result<PlanOpenResult>("PlanOpenResult", {{"paneID", ""}, {"tasks", 4}, {"steps", 9}}, {"paneID", "tasks", "steps"}),
        params<PlanClaimParams>("PlanClaimParams", {{"plan", "/p/plan.md"}, {"task", 2}, {"callerPaneID", "C"}},
                                {"plan", "task"}),
        result<PlanClaimResult>("PlanClaimResult", {{"ok", true}, {"owner", "Claude 1"}}, {"ok"}),
        params<AgentApprovalParams>("AgentApprovalParams", {{"paneID", "P"}, {"tool", "Bash"}, {"detail", ""}},
                                    {"paneID", "tool", "detail"}),
        result<AgentApprovalResult>("AgentApprovalResult", {{"decision", "deny"}}, {"decision"}),
    });
    // A status without stages still writes "stages":[], which keeps that required member present.
    EXPECT_EQ(encodeJSON(toJSON(WorkflowStatusResult{"R", "B", "pending", {}})),
              R"({"runID":"R","boardID":"B","state":"pending","stages":[]})");
    // A whole-number task from a model that types numbers as "number" still reads as an integer.
    EXPECT_TRUE(decodeJSON<PlanClaimParams>(Json{{"plan", "p"}, {"task", 2.0}}));
}

TEST(MethodRecords, EveryMethodHasItsRecords) {
    // These are checked at compile time, so a wrong pairing stops the build. Several methods share
    // a record: closeTab answers with CreateTabResult and browserType with OKResult.
    static_assert(std::is_same_v<MethodRecords<AutomationMethod::listWorkspaces>::Params, NoParams>);
    static_assert(std::is_same_v<MethodRecords<AutomationMethod::capabilities>::Result, CapabilitiesResult>);
    static_assert(std::is_same_v<MethodRecords<AutomationMethod::closeTab>::Result, CreateTabResult>);
    static_assert(std::is_same_v<MethodRecords<AutomationMethod::createBrowserPane>::Result, PaneResult>);
    static_assert(std::is_same_v<MethodRecords<AutomationMethod::browserType>::Result, OKResult>);
    static_assert(std::is_same_v<MethodRecords<AutomationMethod::agentApproval>::Params, AgentApprovalParams>);
    // A hand-written request without "params" is refused for a method with a record.
    auto r = AutomationWire::decodeParams<SplitPaneParams>(Json{{"method", "splitPane"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), RPCError(-32602, "missing or invalid params"));
    // SplitPaneParams has no required members, so the presence of "params" is all that separates
    // this accepted request from the refused one above.
    EXPECT_TRUE(AutomationWire::decodeParams<SplitPaneParams>(Json{{"params", Json::object()}}));
}

TEST(MethodRecords, TableDrivesNamesAndTypedServerHandlers) {
    EXPECT_EQ(automationMethodCount, 38u);
    for (auto method : allAutomationMethods()) {
        // withMethod turns the runtime enum value into the template argument M, which is needed to
        // reach MethodRecords<M>::name. Each name found this way must agree with wireName.
        auto name = withMethod(method, []<AutomationMethod M>() { return std::string(MethodRecords<M>::name); });
        EXPECT_EQ(name, wireName(method));
    }

    // The handler receives a decoded ClosePaneParams and returns either a result or an RPCError.
    // It never touches the raw JSON or the response envelope.
    MethodHandler<AutomationMethod::closePane> close = [](const ClosePaneParams& p) -> Result<OKResult, RPCError> {
        if (p.paneID == "gone") return unexpected(RPCError(AutomationErrorCode::paneNotFound, "pane not found"));
        return OKResult{true};
    };
    // Sends params through the whole server path: build the request, let respond decode it and
    // call the handler, then encode the reply. The id is passed to respond on its own as well as
    // inside the request.
    auto answer = [&](Json params) {
        Json request = {{"jsonrpc", "2.0"}, {"id", 7}, {"method", "closePane"}, {"params", std::move(params)}};
        return encodeJSON(toJSON(respond<AutomationMethod::closePane>(7, request, close)));
    };
    EXPECT_EQ(answer({{"paneID", "p"}}), R"({"jsonrpc":"2.0","id":7,"result":{"ok":true}})");
    EXPECT_EQ(answer({{"paneID", "gone"}}), R"({"jsonrpc":"2.0","id":7,"error":{"code":-32002,"message":"pane not found"}})");
    // The handler can only answer ok or "pane not found", so this error comes from respond: the
    // number 1 fails to decode as paneID before the handler could use it.
    EXPECT_EQ(answer({{"paneID", 1}}),
              R"({"jsonrpc":"2.0","id":7,"error":{"code":-32602,"message":"missing or invalid params"}})");
}

}  // namespace
}  // namespace kestrune
