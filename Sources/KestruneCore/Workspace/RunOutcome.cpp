/*
 * Converts run outcomes to and from JSON, with dates in the form that the enclosing document uses.
 * An outcome is written as a flat object: "at" and "kind" are common to all, and the other keys
 * depend on the kind. Decoding reads the date first, then the kind, then the fields of that kind.
 * The lenient list reader runs the strict decoder on each element and drops the failures.
 */
#include "Workspace/RunOutcome.h"

#include <nlohmann/json.hpp>

namespace kestrune {

Json toJSON(Date date, DateForm form) {
    return form == DateForm::iso8601 ? dates::toISO8601JSON(date, true) : dates::toReferenceJSON(date);
}

bool fromJSON(const Json& j, Date& out, DateForm form, const JsonPath& path) {
    return form == DateForm::iso8601 ? dates::fromISO8601JSON(j, out, path) : dates::fromReferenceJSON(j, out, path);
}

Date RunOutcome::at() const {
    // The generic lambda compiles only while each alternative of the variant has an "at" member.
    return std::visit([](const auto& v) { return v.at; }, value);
}

// The cases follow the order of the alternatives in the variant, so reordering those changes the
// names. The strings must also match the ones fromJSON compares with, or written outcomes no
// longer decode.
std::string_view RunOutcome::kindName() const {
    switch (value.index()) {
        case 0: return "merged";
        case 1: return "prOpened";
        case 2: return "mergeDeclined";
        default: return "workerClosed";
    }
}

Json toJSON(const RunOutcome& outcome, DateForm form) {
    Json j = {{"at", toJSON(outcome.at(), form)}, {"kind", std::string(outcome.kindName())}};
    if (auto* m = std::get_if<RunOutcome::Merged>(&outcome.value)) {
        j["branch"] = m->branch;
        j["target"] = m->target;
    } else if (auto* p = std::get_if<RunOutcome::PROpened>(&outcome.value)) {
        j["number"] = p->number;
        j["url"] = p->url;
    } else if (auto* d = std::get_if<RunOutcome::MergeDeclined>(&outcome.value)) {
        j["branch"] = d->branch;
    } else if (auto* w = std::get_if<RunOutcome::WorkerClosed>(&outcome.value)) {
        j["name"] = w->name;
        j["cost"] = toJSON(w->cost);
    }
    return j;
}

bool fromJSON(const Json& j, RunOutcome& outcome, DateForm form, const JsonPath& path) {
    ObjectMapper o(j, path);
    if (!o) return false;
    // Fetched by hand rather than with map, because decoding the date needs the form as well. A
    // null date is reported as missing.
    const Json* atValue = o.member("at");
    if (!atValue || atValue->is_null()) {
        path.field("at").report("missing");
        return false;
    }
    Date at;
    if (!fromJSON(*atValue, at, form, path.field("at"))) return false;
    std::string kind;
    if (!o.map("kind", kind)) return false;
    if (kind == "merged") {
        RunOutcome::Merged m;
        m.at = at;
        if (!(o.map("branch", m.branch) && o.map("target", m.target))) return false;
        // Assigned only after all fields were read, as in the other branches, so a failed decode
        // leaves the caller's outcome unchanged.
        outcome.value = m;
    } else if (kind == "prOpened") {
        RunOutcome::PROpened p;
        p.at = at;
        if (!(o.map("number", p.number) && o.map("url", p.url))) return false;
        outcome.value = p;
    } else if (kind == "mergeDeclined") {
        RunOutcome::MergeDeclined d;
        d.at = at;
        if (!o.map("branch", d.branch)) return false;
        outcome.value = d;
    } else if (kind == "workerClosed") {
        RunOutcome::WorkerClosed w;
        w.at = at;
        if (!(o.map("name", w.name) && o.map("cost", w.cost))) return false;
        outcome.value = w;
    } else {
        path.field("kind").report("unknown kind");
        return false;
    }
    return true;
}

std::optional<std::vector<RunOutcome>> decodeLenientOutcomes(const Json* value, DateForm form) {
    if (!value || !value->is_array()) return std::nullopt;
    std::vector<RunOutcome> outcomes;
    for (const auto& element : *value) {
        // Errors go to a scratch path and are dropped with it. Three elements of which one has an
        // unknown kind give two outcomes; an empty array gives an empty list, not nullopt.
        JsonPath scratch;
        RunOutcome outcome;
        if (fromJSON(element, outcome, form, scratch)) outcomes.push_back(std::move(outcome));
    }
    return outcomes;
}

}  // namespace kestrune
