/*
 * Turns stages, groups, links and loops into JSON and back, and holds the name tables, the default
 * stage label and the loop check. The enum readers and writers go through the name tables, so a
 * name there is also what a saved board contains. Struct readers chain their fields with &&, so
 * the first field that fails ends the read and the target may be left partly filled. A link's kind
 * is read leniently, and a loop's stop condition is checked by hand for exactly one known key.
 */
#include "Workflow/WorkflowStage.h"

#include <nlohmann/json.hpp>

#include "Workflow/WorkflowText.h"

namespace kestrune {

const WireNames<WorkflowStageKind>& workflowStageKindNames() {
    static const WireNames<WorkflowStageKind> names{{{WorkflowStageKind::delegate, "delegate"},
                                                     {WorkflowStageKind::debate, "debate"},
                                                     {WorkflowStageKind::review, "review"}}};
    return names;
}

const std::vector<WorkflowStageKind>& allWorkflowStageKinds() {
    // Kept by hand beside the enum and the name table, so a new kind has to be added to each of
    // them.
    static const std::vector<WorkflowStageKind> all{WorkflowStageKind::delegate, WorkflowStageKind::debate,
                                                    WorkflowStageKind::review};
    return all;
}

WorkflowStage::WorkflowStage(std::string id_, WorkflowStageKind kind_, std::optional<std::string> label_,
                             std::vector<std::string> agentNodeIDs_, std::vector<std::string> contextNodeIDs_,
                             std::string instructions_, double x_, double y_)
    : id(std::move(id_)), kind(kind_), agentNodeIDs(std::move(agentNodeIDs_)),
      contextNodeIDs(std::move(contextNodeIDs_)), instructions(std::move(instructions_)), x(x_), y(y_) {
    if (label_) {
        label = std::move(*label_);
    } else {
        // The arithmetic below relies on the table's names beginning with a lower-case ASCII
        // letter: 'r' - 'a' + 'A' is 'R', so review becomes Review. An empty label that was passed
        // in stays empty, as only an absent one is derived.
        label = std::string(workflowStageKindNames().name(kind));
        label[0] = static_cast<char>(label[0] - 'a' + 'A');
    }
}

const WireNames<WorkflowLinkKind>& workflowLinkKindNames() {
    static const WireNames<WorkflowLinkKind> names{{{WorkflowLinkKind::then, "then"},
                                                    {WorkflowLinkKind::review, "review"},
                                                    {WorkflowLinkKind::revise, "revise"},
                                                    {WorkflowLinkKind::delegate, "delegate"}}};
    return names;
}

const std::vector<WorkflowLinkKind>& allWorkflowLinkKinds() {
    static const std::vector<WorkflowLinkKind> all{WorkflowLinkKind::then, WorkflowLinkKind::review,
                                                   WorkflowLinkKind::revise, WorkflowLinkKind::delegate};
    return all;
}

// The round count is checked first, so a loop with both faults reports only that one; maxRounds 0
// gives "a loop needs at least 1 round (got 0)". With an empty link list no loop is usable.
std::optional<std::string> WorkflowLoop::invalidReason(const std::vector<WorkflowLink>& links) const {
    if (maxRounds < 1) return "a loop needs at least 1 round (got " + std::to_string(maxRounds) + ")";
    for (const auto& link : links)
        if (workflowtext::same(link.id, linkID)) return std::nullopt;
    return "the loop points at link " + linkID + ", which this board does not have";
}

bool fromJSON(const Json& j, WorkflowStageKind& r, const JsonPath& p) { return workflowStageKindNames().read(j, r, p); }
Json toJSON(WorkflowStageKind r) { return std::string(workflowStageKindNames().name(r)); }

bool fromJSON(const Json& j, WorkflowStage& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("id", r.id) && o.map("kind", r.kind) && o.map("label", r.label) &&
           o.map("agentNodeIDs", r.agentNodeIDs) && o.map("contextNodeIDs", r.contextNodeIDs) &&
           o.map("instructions", r.instructions) && o.map("x", r.x) && o.map("y", r.y);
}

Json toJSON(const WorkflowStage& r) {
    return {{"id", r.id},
            {"kind", toJSON(r.kind)},
            {"label", r.label},
            {"agentNodeIDs", toJSON(r.agentNodeIDs)},
            {"contextNodeIDs", toJSON(r.contextNodeIDs)},
            {"instructions", r.instructions},
            {"x", r.x},
            {"y", r.y}};
}

bool fromJSON(const Json& j, WorkflowGroup& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("id", r.id) && o.map("name", r.name) && o.map("order", r.order) && o.map("x", r.x) &&
           o.map("y", r.y) && o.map("width", r.width) && o.map("height", r.height);
}

Json toJSON(const WorkflowGroup& r) {
    return {{"id", r.id}, {"name", r.name}, {"order", r.order}, {"x", r.x},
            {"y", r.y},   {"width", r.width}, {"height", r.height}};
}

bool fromJSON(const Json& j, WorkflowLinkKind& r, const JsonPath& p) {
    if (!j.is_string()) {
        p.report("expected string");
        return false;
    }
    // A link of an unfamiliar kind thus still loads, but writing it back stores "then" in place of
    // the original text.
    r = workflowLinkKindNames().value(j.get_ref<const std::string&>()).value_or(WorkflowLinkKind::then);
    return true;
}
Json toJSON(WorkflowLinkKind r) { return std::string(workflowLinkKindNames().name(r)); }

bool fromJSON(const Json& j, WorkflowLink& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    if (!(o && o.map("id", r.id) && o.map("fromID", r.fromID) && o.map("toID", r.toID))) return false;
    // The kind is reset first and the result of the lenient read is ignored, so a bad "kind" does
    // not make this reader return false, and a kind left in r from before is not taken for the
    // link's own.
    r.kind = WorkflowLinkKind::then;
    o.mapLenient("kind", r.kind);
    return true;
}

Json toJSON(const WorkflowLink& r) {
    return {{"id", r.id}, {"fromID", r.fromID}, {"toID", r.toID}, {"kind", toJSON(r.kind)}};
}

// The condition is an object whose one known key names the case and holds its payload, such as
// {"score": {"nodeID": "n1", "atLeast": 8}}.
bool fromJSON(const Json& j, WorkflowLoop::Stop& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    if (!o) return false;
    int found = 0;
    const char* key = nullptr;
    for (const char* name : {"rounds", "gatePasses", "score"}) {
        if (o.has(name)) {
            ++found;
            key = name;
        }
    }
    // No known key and two at once are both refused, since either leaves the case undecided.
    // Unknown keys are not counted.
    if (found != 1) {
        p.report("Invalid number of keys found, expected one.");
        return false;
    }
    const Json* inner = o.member(key);
    ObjectMapper payload(*inner, p.field(key));
    if (!payload) return false;
    std::string k = key;
    if (k == "rounds") {
        r = WorkflowLoop::Stop::rounds();
        return true;
    }
    // Built apart and moved into r at the end, so a payload that fails to read leaves r as it was.
    WorkflowLoop::Stop stop;
    if (k == "gatePasses") {
        stop.kind = WorkflowLoop::Stop::Case::gatePasses;
        if (!payload.map("nodeID", stop.nodeID)) return false;
    } else {
        stop.kind = WorkflowLoop::Stop::Case::score;
        if (!(payload.map("nodeID", stop.nodeID) && payload.map("atLeast", stop.atLeast))) return false;
    }
    r = std::move(stop);
    return true;
}

Json toJSON(const WorkflowLoop::Stop& r) {
    switch (r.kind) {
    case WorkflowLoop::Stop::Case::rounds:
        return {{"rounds", Json::object()}};
    case WorkflowLoop::Stop::Case::gatePasses:
        return {{"gatePasses", {{"nodeID", r.nodeID}}}};
    case WorkflowLoop::Stop::Case::score:
        return {{"score", {{"nodeID", r.nodeID}, {"atLeast", r.atLeast}}}};
    }
    // Reached only by a value outside the enumerators; without it such a value would run off the
    // end of the function.
    return Json::object();
}

bool fromJSON(const Json& j, WorkflowLoop& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("id", r.id) && o.map("linkID", r.linkID) && o.map("maxRounds", r.maxRounds) &&
           o.map("until", r.until);
}

Json toJSON(const WorkflowLoop& r) {
    return {{"id", r.id}, {"linkID", r.linkID}, {"maxRounds", r.maxRounds}, {"until", toJSON(r.until)}};
}

}  // namespace kestrune
