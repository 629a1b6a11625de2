/*
 * Holds one table of tools and renders it in two JSON shapes, one for MCP and one for realtime
 * function calling. The small helpers build parameters for the table, which all() creates once and
 * the other public functions walk in table order. Both renderings take their parameter description
 * from the same schema function, so they differ in their wrapping and not in what a tool accepts.
 * The method names come from the automation table by way of AgentToolDef's constructor.
 */
#include "Automation/AgentToolCatalog.h"

#include <nlohmann/json.hpp>

namespace kestrune::AgentToolCatalog {

namespace {

using Values = std::vector<std::string>;
using M = AutomationMethod;

// The two empty slots are the enum values and the items type, in the constructor's order; withEnum
// and withItems fill them afterwards.
AgentToolParam req(std::string name, std::string type, std::string description = {}) {
    return {std::move(name), std::move(type), std::move(description), std::nullopt, std::nullopt, true};
}
// Differs from req in the last flag alone, which keeps the name out of the schema's "required"
// list. The default a tool uses for an omitted value is told to the model in the description text;
// no "default" key is written.
AgentToolParam opt(std::string name, std::string type, std::string description = {}) {
    return {std::move(name), std::move(type), std::move(description), std::nullopt, std::nullopt, false};
}
// Takes the parameter by value and returns it, so it wraps either helper, as in
// withEnum(opt("direction", "string"), {"prev", "next"}).
AgentToolParam withEnum(AgentToolParam p, Values values) {
    p.enumValues = std::move(values);
    return p;
}
// Meant for parameters of type "array": properties ignores the items type on any other.
AgentToolParam withItems(AgentToolParam p, std::string itemsType) {
    p.itemsType = std::move(itemsType);
    return p;
}

// A new tool needs a row here and an AutomationMethod that has its wire name. Parameter names must
// be the keys the method's params record reads, because the arguments are passed on without
// renaming. The methods capabilities, workflowCancel and agentApproval have no row, so no tool
// reaches them.
std::vector<AgentToolDef> buildCatalog() {
    // Each row is tool name, method, description and parameters. The descriptions are what the
    // model reads, so they also carry rules the schema does not express. For kestrune_wait_idle
    // exactly one of paneID and paneIDs is wanted, yet both are optional in the schema and only
    // the wording says so. Likewise the 2–4 limit of kestrune_compare is in its text, while the
    // schema asks just for an array of strings. A list of words in a description, such as the
    // kinds of kestrune_split, does not restrict the value unless withEnum is used too.
    return {
        {"kestrune_launch", M::launchProfile, "Launch an agent profile in a new tab; optional git worktree.",
         {req("profile", "string", "claude|codex|opencode|terminal|…"), opt("worktree", "boolean", "Fresh git worktree."),
          opt("task", "string", "Initial prompt."),
          opt("model", "string",
              "claude: opus|sonnet|haiku|fable|claude-*. codex: low|xhigh or -m. kimi/grok/opencode: -m. Not terminal/hermes.")}},
        {"kestrune_create_tab", M::createTab, "Create an empty tab. Returns tabID.",
         {opt("name", "string", "Label (default 'New Tab').")}},
        {"kestrune_split", M::splitPane, "Add a pane in the same tab as the calling agent's (unlike kestrune_launch → new tab).",
         {withEnum(opt("layout", "string", "horizontal|vertical; omit for auto."), {"horizontal", "vertical"}),
          opt("kind", "string", "terminal|claude|codex|opencode|kimi|hermes|grok (default terminal).")}},
        {"kestrune_close_pane", M::closePane, "Close a pane by ID. Confirm first — destructive.", {req("paneID", "string")}},
        {"kestrune_close_tab", M::closeTab, "Close a tab by id/name, killing every pane. Confirm first — destructive.",
         {req("tab", "string")}},
        {"kestrune_select_tab", M::selectTab, "Focus a tab by id/name.", {req("tab", "string")}},
        {"kestrune_rename_tab", M::renameTab, "Rename a tab by id/name.", {req("tab", "string"), req("name", "string")}},
        {"kestrune_select_pane", M::selectPane, "Focus a pane by ID (selects its tab first if needed).",
         {req("paneID", "string")}},
        {"kestrune_rename_pane", M::renamePane, "Rename a pane by ID.", {req("paneID", "string"), req("name", "string")}},
        {"kestrune_merge", M::merge,
         "Squash-merge worktree pane branch into workspace; drop worktree+branch. DESTRUCTIVE. Blocks ~3 min for confirm; "
         "result or declined/timed out — never merges on timeout.",
         {req("paneID", "string", "Worktree pane."), opt("message", "string", "Commit message.")}},
        {"kestrune_create_pr", M::createPR, "Push worktree pane branch and open a PR. Confirm first — it pushes.",
         {req("paneID", "string", "Worktree pane."), opt("title", "string", "PR title.")}},
        {"kestrune_resume_session", M::resumeSession, "Restart an agent pane resuming a prior session.",
         {req("paneID", "string"), opt("sessionIndex", "integer", "1-based, newest first (default 1).")}},
        {"kestrune_compare", M::compare, "Run one task on 2–4 agents in parallel worktrees, side by side in a new tab.",
         {req("task", "string"), withItems(req("profiles", "array", "2–4 profile ids/names."), "string")}},
        {"kestrune_send", M::sendText, "Send text to a pane. submit=true presses return.",
         {req("paneID", "string"), req("text", "string"), opt("submit", "boolean")}},
        {"kestrune_read_screen", M::readScreen, "Read the last N visible terminal rows.",
         {req("paneID", "string"), opt("lines", "integer", "Rows (default 50).")}},
        {"kestrune_wait_idle", M::waitIdle,
         "Block until pane leaves running. paneID → {status} OR paneIDs → [{paneID,status}] when any finishes — exactly one.",
         {opt("paneID", "string", "One pane (OR paneIDs)."),
          withItems(opt("paneIDs", "array", "Batch; any finishes (OR paneID)."), "string"),
          opt("timeoutSeconds", "integer", "Default 120, max 180.")}},
        {"kestrune_status", M::paneStatus, "Pane status: idle/running/blocked/done/failed (failed: with the reason), exited (its program ended; with its exitCode) or stopped.", {req("paneID", "string")}},
        {"kestrune_branch_status", M::branchStatus,
         "Did this pane's work land? Returns its branch, commits ahead/behind the base, whether it is merged, whether the "
         "worktree is dirty, and a one-line summary to quote.",
         {req("paneID", "string")}},
        {"kestrune_plan_open", M::planOpen,
         "Open a plan as a live page beside the work. Flags tasks the plan calls done whose branch never landed.",
         {req("path", "string")}},
        {"kestrune_plan_claim", M::planClaim, "Claim a plan task, so the page shows who owns it and on which branch.",
         {req("plan", "string"), req("task", "number")}},
        {"kestrune_screenshot_pane", M::screenshotPane,
         "PNG of a terminal or browser pane, so you can look at what you changed instead of assuming. Other pane kinds "
         "have no capturable view.",
         {req("paneID", "string")}},
        {"kestrune_list", M::listWorkspaces, "List workspaces, tabs, panes.", {}},
        {"kestrune_select_workspace", M::selectWorkspace, "Switch workspace in view by name, 1-based position, or prev/next.",
         {opt("workspace", "string", "Name or 1-based position (OR direction)."),
          withEnum(opt("direction", "string"), {"prev", "next"})}},
        {"kestrune_workspace_flag", M::workspaceFlag, "Pin/unpin or mark read/unread. Set semantics, not a toggle.",
         {req("workspace", "string", "Name or 1-based position."), opt("pinned", "boolean"), opt("read", "boolean")}},
        {"kestrune_info", M::info,
         "Spoken fact. usage = tokens+cost this session; diff=changes; digest = a Claude/Codex pane's last reply; "
         "attention=needs user; sessions=history.",
         {withEnum(req("topic", "string"), {"usage", "diff", "digest", "attention", "sessions"}),
          opt("paneID", "string", "usage/diff/digest (usage may omit)."),
          opt("workspace", "string", "Name/position (default: in view).")}},
        {"kestrune_create_browser_pane", M::createBrowserPane,
         "Open a browser pane in the caller's tab (else selected); optional URL.", {opt("url", "string")}},
        {"kestrune_browser_navigate", M::browserNavigate, "Navigate a browser pane to a URL.",
         {req("paneID", "string"), req("url", "string")}},
        {"kestrune_browser_snapshot", M::browserSnapshot, "Page outline; interactive elements carry [ref] for click/type.",
         {req("paneID", "string")}},
        {"kestrune_browser_click", M::browserClick, "Click element [ref] from a prior snapshot.",
         {req("paneID", "string"), req("ref", "string")}},
        {"kestrune_browser_type", M::browserType, "Type into input [ref] from a prior snapshot.",
         {req("paneID", "string"), req("ref", "string"), req("text", "string")}},
        {"kestrune_browser_eval", M::browserEval, "Eval JS in browser pane; returns text. Full privileges (local only).",
         {req("paneID", "string"), req("script", "string")}},
        {"kestrune_browser_screenshot", M::browserScreenshot, "PNG screenshot of a browser pane.", {req("paneID", "string")}},
        {"kestrune_workflow_list", M::workflowList, "List workflow boards (id, name, counts, last run).",
         {opt("workspace", "string", "Name/position (default: in view).")}},
        {"kestrune_workflow_run", M::workflowRun, "Start a board run. boardID or board name. Returns {runID}.",
         {opt("boardID", "string", "Board id."), opt("board", "string", "Board name if no boardID."),
          opt("workspace", "string", "Name/position (default: in view).")}},
        {"kestrune_workflow_status", M::workflowStatus, "Run state + stage summaries. runID, or boardID for active/latest.",
         {opt("runID", "string"), opt("boardID", "string", "Active run, else latest."),
          opt("workspace", "string", "Name/position (default: in view).")}},
    };
}

// Builds the "properties" object, one entry per parameter keyed by its name. Names must be unique
// within a tool, since a second one would replace the first.
Json properties(const AgentToolDef& tool) {
    // Made an object explicitly: a tool without parameters, such as kestrune_list, must give {}
    // and a default Json would be null.
    Json props = Json::object();
    for (const auto& p : tool.params) {
        Json prop = {{"type", p.type}};
        // Optional keys are left out rather than written empty. The direction parameter of
        // kestrune_select_workspace has no description and becomes
        // {"type":"string","enum":["prev","next"]}.
        if (!p.description.empty()) prop["description"] = p.description;
        if (p.enumValues) prop["enum"] = *p.enumValues;
        // For the profiles of kestrune_compare this adds "items":{"type":"string"}, which tells
        // the model what the array holds.
        if (p.type == "array" && p.itemsType) prop["items"] = Json{{"type", *p.itemsType}};
        props[p.name] = std::move(prop);
    }
    return props;
}

// Wraps the properties as a JSON Schema object. For kestrune_send "required" is ["paneID","text"],
// and submit appears under "properties" alone.
Json schema(const AgentToolDef& tool) {
    // Starts as an array so that a tool with optional parameters only still gets [] and not null.
    Json required = Json::array();
    for (const auto& p : tool.params)
        if (p.required) required.push_back(p.name);
    return Json{{"type", "object"}, {"properties", properties(tool)}, {"required", std::move(required)}};
}

}  // namespace

const std::vector<AgentToolDef>& all() {
    // Built on the first call, which C++ guards against concurrent callers, and kept until the
    // program ends. References to the table and its rows therefore stay valid between calls.
    static const std::vector<AgentToolDef> catalog = buildCatalog();
    return catalog;
}

std::map<std::string, std::string> methodMap() {
    std::map<std::string, std::string> map;
    // emplace keeps the first entry of a name, so two rows with the same tool name would leave the
    // later one without a route. The map is sorted by tool name, unlike the table.
    for (const auto& tool : all()) map.emplace(tool.name, tool.method);
    return map;
}

// Builds fresh values on each call, so a caller may change or move its copy without touching the
// shared table.
std::vector<Json> mcpDefinitions() {
    std::vector<Json> out;
    for (const auto& tool : all())
        out.push_back(Json{{"name", tool.name}, {"description", tool.description}, {"inputSchema", schema(tool)}});
    return out;
}

// Same tools in the same order as mcpDefinitions. The schema sits under "parameters" here instead
// of "inputSchema", and each entry is flat, with name and description beside "type".
std::vector<Json> realtimeTools() {
    std::vector<Json> out;
    for (const auto& tool : all())
        out.push_back(Json{{"type", "function"},
                           {"name", tool.name},
                           {"description", tool.description},
                           {"parameters", schema(tool)}});
    return out;
}

}  // namespace kestrune::AgentToolCatalog
