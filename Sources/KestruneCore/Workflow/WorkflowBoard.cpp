/*
 * Supplies the fixed tables, node lookup, action file checks and JSON forms behind a workflow
 * board. Each enum has one name table that serves both reading and writing, so the two directions
 * agree. Decoding runs from the outside in: the board maps its lists, a node maps its agent, cron,
 * context or action part, and a JsonPath goes along so that errors can name their place. The path
 * checks stand apart from this and decide whether an action's file would land outside the project;
 * the one that consults the disk answers true when it cannot resolve a path.
 */
#include "Workflow/WorkflowBoard.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "Workflow/WorkflowText.h"

namespace kestrune {

// The strings are the stored form of the enum, so changing one would leave boards saved with the
// old word unmatched. The table is built on first use and lives until the program ends, which lets
// callers keep the reference.
const WireNames<WorkflowNodeKind>& workflowNodeKindNames() {
    static const WireNames<WorkflowNodeKind> names{{{WorkflowNodeKind::agent, "agent"},
                                                    {WorkflowNodeKind::cron, "cron"},
                                                    {WorkflowNodeKind::context, "context"},
                                                    {WorkflowNodeKind::action, "action"}}};
    return names;
}

const WireNames<WorkflowRolePreset>& workflowRolePresetNames() {
    static const WireNames<WorkflowRolePreset> names{{{WorkflowRolePreset::lead, "lead"},
                                                      {WorkflowRolePreset::builder, "builder"},
                                                      {WorkflowRolePreset::reviewer, "reviewer"},
                                                      {WorkflowRolePreset::custom, "custom"}}};
    return names;
}

// This list is kept by hand: a preset added to the enum also needs an entry here, in the name
// table and in prompt().
const std::vector<WorkflowRolePreset>& allWorkflowRolePresets() {
    static const std::vector<WorkflowRolePreset> all{WorkflowRolePreset::lead, WorkflowRolePreset::builder,
                                                     WorkflowRolePreset::reviewer, WorkflowRolePreset::custom};
    return all;
}

namespace WorkflowRoleTemplates {
const char* const lead =
    "You are the lead agent. Coordinate the stage, make decisions, and ensure the outcome is complete and coherent.";
const char* const builder =
    "You are a builder. Implement the requested work thoroughly, verify it, and report concrete results.";
const char* const reviewer =
    "You are a reviewer. Critique correctness, security, and clarity; list blockers before praise.";

std::string prompt(WorkflowRolePreset preset) {
    switch (preset) {
    case WorkflowRolePreset::lead: return workflowtext::trimmed(lead);
    case WorkflowRolePreset::builder: return workflowtext::trimmed(builder);
    case WorkflowRolePreset::reviewer: return workflowtext::trimmed(reviewer);
    case WorkflowRolePreset::custom: return {};
    }
    // Reached for a value outside the enum, since the cases above cover its four members.
    return {};
}
}  // namespace WorkflowRoleTemplates

// Scans in list order and returns a pointer into nodes, or null when no id matches. The pointer
// stops being valid once the vector reallocates or the node is removed, so it should not be kept
// across edits.
const WorkflowNode* WorkflowBoard::node(std::string_view wanted) const {
    for (const auto& n : nodes)
        if (workflowtext::same(n.id, wanted)) return &n;
    return nullptr;
}

// Every block ends in a newline and later blocks add one in front, which leaves a blank line
// between them. Heading "R" with one result "ok" from "A" gives "# R\n\n## A\n\nok\n". Without
// upstream results just the heading, if there is one, remains.
std::string WorkflowActionConfig::render(const std::vector<Upstream>& upstream) const {
    std::string out;
    if (heading && !heading->empty()) out += "# " + *heading + "\n\n";
    for (size_t i = 0; i < upstream.size(); ++i) {
        if (i > 0) out += "\n";
        out += "## " + upstream[i].persona + "\n\n" + upstream[i].output + "\n";
    }
    return out;
}

// Walks the pieces between slashes and compares each with "..", without working out where the path
// ends up. So "a/../b" is refused although it stays inside, while "a/..b" passes because its piece
// is a longer name. An empty path has one empty piece and returns false.
bool WorkflowActionConfig::escapesProject(std::string_view path) {
    if (!path.empty() && path.front() == '/') return true;
    size_t start = 0;
    // The comparison includes the end of the string so that the last piece, even an empty one
    // after a final slash, is looked at before the loop stops.
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        size_t end = slash == std::string_view::npos ? path.size() : slash;
        if (path.substr(start, end - start) == "..") return true;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return false;
}

namespace {
// Resolves links and dot pieces through the file system, so it works for existing paths and gives
// nothing for one that is missing or unreadable.
std::optional<std::filesystem::path> realPath(const std::filesystem::path& p) {
    char buffer[PATH_MAX];
    if (!::realpath(p.c_str(), buffer)) return std::nullopt;
    return std::filesystem::path(buffer);
}

// Compares whole components rather than text, so "/a/bc" is not inside "/a/b" although the strings
// share a prefix. A folder counts as inside itself.
bool isInside(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;  // a trailing separator
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}
}  // namespace

// The text check runs first and spares the disk for plain cases. After that, both sides are
// compared in resolved form, because a project root that is itself reached through a link would
// otherwise never match its own files.
bool WorkflowActionConfig::escapesProject(std::string_view path, const std::filesystem::path& projectRoot) {
    if (escapesProject(path)) return true;
    auto root = realPath(projectRoot);
    if (!root) return true;
    // The nearest folder on the way to the target that exists, with its links resolved.
    std::filesystem::path target = projectRoot / std::filesystem::path(std::string(path));
    std::filesystem::path parent = target.parent_path();
    // The target's folders may not exist yet, and realPath() fails on missing ones, so the walk
    // climbs to one that does. For "out/new/r.md" in "/p" with "/p/out" present, it passes
    // "/p/out/new" and stops at "/p/out"; if that links to "/tmp", the result is true.
    while (!parent.empty()) {
        std::error_code ec;
        if (std::filesystem::exists(parent, ec)) break;
        parent = parent.parent_path();
    }
    // A relative root can be used up by the climb, leaving an empty parent, and then the root
    // itself is resolved.
    auto resolved = realPath(parent.empty() ? projectRoot : parent);
    if (!resolved || !isInside(*resolved, *root)) return true;
    // The target itself may be a link to a file outside.
    std::error_code ec;
    // is_symlink looks at the link and not at what it points to, so a link with a missing
    // destination is noticed too. realPath() then fails and the path is refused.
    if (std::filesystem::is_symlink(target, ec)) {
        auto to = realPath(target);
        if (!to || !isInside(*to, *root)) return true;
    }
    return false;
}

// The && chain stops at the first member that fails, so the members after it are not read. The
// other readers here work the same way.
bool fromJSON(const Json& j, WorkflowContract& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("deliverables", r.deliverables) && o.map("acceptanceCriteria", r.acceptanceCriteria) &&
           o.map("constraints", r.constraints) && o.map("failureConditions", r.failureConditions);
}

Json toJSON(const WorkflowContract& r) {
    return {{"deliverables", toJSON(r.deliverables)},
            {"acceptanceCriteria", toJSON(r.acceptanceCriteria)},
            {"constraints", toJSON(r.constraints)},
            {"failureConditions", toJSON(r.failureConditions)}};
}

// Both directions go through the shared name table, so a word is accepted on reading exactly as it
// is written.
bool fromJSON(const Json& j, WorkflowNodeKind& r, const JsonPath& p) { return workflowNodeKindNames().read(j, r, p); }
Json toJSON(WorkflowNodeKind r) { return std::string(workflowNodeKindNames().name(r)); }
bool fromJSON(const Json& j, WorkflowRolePreset& r, const JsonPath& p) { return workflowRolePresetNames().read(j, r, p); }
Json toJSON(WorkflowRolePreset r) { return std::string(workflowRolePresetNames().name(r)); }

bool fromJSON(const Json& j, WorkflowAgentConfig& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    if (!(o && o.map("profileID", r.profileID) && o.mapOptional("model", r.model) &&
          o.mapOptional("effort", r.effort) && o.map("persona", r.persona) && o.map("rolePreset", r.rolePreset) &&
          o.map("systemPrompt", r.systemPrompt) && o.mapOptional("task", r.task) &&
          o.map("runPriority", r.runPriority) && o.map("enabled", r.enabled) && o.map("isLead", r.isLead)))
        return false;
    // Gates are decoded after the strict members and outside their chain: whatever this call
    // yields, the agent is still accepted.
    r.gates = decodeLenientGates(o.member("gates"));
    return true;
}

Json toJSON(const WorkflowAgentConfig& r) {
    Json j = {{"profileID", r.profileID}};
    putOptional(j, "model", r.model);
    putOptional(j, "effort", r.effort);
    j["persona"] = r.persona;
    j["rolePreset"] = toJSON(r.rolePreset);
    j["systemPrompt"] = r.systemPrompt;
    putOptional(j, "task", r.task);
    j["runPriority"] = r.runPriority;
    j["enabled"] = r.enabled;
    j["isLead"] = r.isLead;
    putOptional(j, "gates", r.gates);
    return j;
}

bool fromJSON(const Json& j, WorkflowCron& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("hour", r.hour) && o.map("minute", r.minute) && o.map("enabled", r.enabled);
}
Json toJSON(const WorkflowCron& r) { return {{"hour", r.hour}, {"minute", r.minute}, {"enabled", r.enabled}}; }

bool fromJSON(const Json& j, WorkflowContextSource& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("title", r.title) && o.map("urlOrPath", r.urlOrPath) &&
           o.map("indexedFraction", r.indexedFraction) && o.map("memoryIDs", r.memoryIDs);
}
Json toJSON(const WorkflowContextSource& r) {
    return {{"title", r.title},
            {"urlOrPath", r.urlOrPath},
            {"indexedFraction", r.indexedFraction},
            {"memoryIDs", toJSON(r.memoryIDs)}};
}

bool fromJSON(const Json& j, WorkflowActionConfig& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("path", r.path) && o.mapOptional("heading", r.heading);
}
Json toJSON(const WorkflowActionConfig& r) {
    Json j = {{"path", r.path}};
    putOptional(j, "heading", r.heading);
    return j;
}

bool fromJSON(const Json& j, WorkflowNode& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("id", r.id) && o.map("kind", r.kind) && o.map("x", r.x) && o.map("y", r.y) &&
           o.mapOptional("groupID", r.groupID) && o.mapOptional("agent", r.agent) && o.mapOptional("cron", r.cron) &&
           o.mapOptional("context", r.context) && o.mapOptional("action", r.action);
}

Json toJSON(const WorkflowNode& r) {
    Json j = {{"id", r.id}, {"kind", toJSON(r.kind)}, {"x", r.x}, {"y", r.y}};
    putOptional(j, "groupID", r.groupID);
    putOptional(j, "agent", r.agent);
    putOptional(j, "cron", r.cron);
    putOptional(j, "context", r.context);
    putOptional(j, "action", r.action);
    return j;
}

bool fromJSON(const Json& j, WorkflowBoard& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    if (!(o && o.map("id", r.id) && o.map("name", r.name) && o.mapOr("task", r.task) && o.map("nodes", r.nodes) &&
          o.map("stages", r.stages) && o.map("groups", r.groups) && o.map("links", r.links) &&
          o.mapOr("loops", r.loops) && o.mapOptional("contract", r.contract) &&
          o.mapOptional("costCeiling", r.costCeiling)))
        return false;
    // The dates are fetched by hand because they need the ISO-8601 reader instead of the plain
    // mapping used for the other members.
    const Json* created = o.member("createdAt");
    const Json* updated = o.member("updatedAt");
    // An explicit null is reported as "missing", the same as an absent member. The return here
    // means a board lacking both dates reports createdAt alone.
    if (!created || created->is_null()) {
        p.field("createdAt").report("missing");
        return false;
    }
    if (!updated || updated->is_null()) {
        p.field("updatedAt").report("missing");
        return false;
    }
    return dates::fromISO8601JSON(*created, r.createdAt, p.field("createdAt")) &&
           dates::fromISO8601JSON(*updated, r.updatedAt, p.field("updatedAt"));
}

Json toJSON(const WorkflowBoard& r) {
    Json j = {{"id", r.id},
              {"name", r.name},
              {"task", r.task},
              {"nodes", toJSON(r.nodes)},
              {"stages", toJSON(r.stages)},
              {"groups", toJSON(r.groups)},
              {"links", toJSON(r.links)},
              {"loops", toJSON(r.loops)}};
    putOptional(j, "contract", r.contract);
    putOptional(j, "costCeiling", r.costCeiling);
    // Written with the counterpart of the reader's date function, so a stored board can be loaded
    // again.
    j["createdAt"] = dates::toISO8601JSON(r.createdAt);
    j["updatedAt"] = dates::toISO8601JSON(r.updatedAt);
    return j;
}

}  // namespace kestrune
