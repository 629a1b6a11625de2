/*
 * Encodes and decodes the shared JSON-RPC records, finds the id an error reply should carry, and
 * maps methods to their wire names. A request that parsed yields its id through readableRequestID;
 * a line that did not parse goes through rawRequestID, whose optional result fits errorReplyLine
 * directly. Every name lookup rests on one table built from MethodRecords, so lookups and listings
 * cannot disagree.
 */
#include "Automation/AutomationWire.h"

#include <nlohmann/json.hpp>

#include "Automation/AutomationMethodRecords.h"
#include "Support/AppPaths.h"

namespace kestrune {

Json toJSON(const NoParams&) { return Json::object(); }
Json toJSON(const EmptyResult&) { return Json::object(); }

bool fromJSON(const Json& j, OKResult& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("ok", r.ok);
}

Json toJSON(const OKResult& r) { return Json{{"ok", r.ok}}; }

bool fromJSON(const Json& j, RPCError& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("code", r.code) && o.map("message", r.message);
}

Json toJSON(const RPCError& r) { return Json{{"code", r.code}, {"message", r.message}}; }

bool fromJSON(const Json& j, RPCHeader& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.mapOptional("id", r.id) && o.map("method", r.method);
}

int64_t readableRequestID(const Json& request) {
    if (!request.is_object()) return 0;
    auto id = request.find("id");
    if (id == request.end()) return 0;
    JsonPath scratch;
    int64_t value = 0;
    // A failed conversion gives 0, so a caller cannot tell an unreadable id from a request whose
    // id really is 0.
    return fromJSON(*id, value, scratch) ? value : 0;
}

std::optional<int64_t> rawRequestID(std::string_view line) {
    auto raw = rawTopLevelMember(line, "id");
    // The longest int64_t, -9223372036854775808, takes 20 characters, so longer text is dropped
    // before it is parsed.
    if (!raw || raw->empty() || raw->size() > 20) return std::nullopt;
    auto id = parseJSON(*raw);
    // nlohmann counts unsigned numbers as integers too, so 18446744073709551615 passes here and
    // the conversion below decides.
    if (!id || !id->is_number_integer()) return std::nullopt;
    JsonPath scratch;
    int64_t value = 0;
    return fromJSON(*id, value, scratch) ? std::optional(value) : std::nullopt;
}

std::string errorReplyLine(std::optional<int64_t> id, const RPCError& error) {
    // Both arms are Json to give the conditional one type; without an id the member is still
    // written, as null.
    return encodeJSON(Json{{"jsonrpc", "2.0"}, {"id", id ? Json(*id) : Json(nullptr)}, {"error", toJSON(error)}});
}

namespace {
template <size_t... I>
WireNames<AutomationMethod> namesFromTable(std::index_sequence<I...>) {
    // Expands to one pair for each index from 0, so the enumerators must stay contiguous and each
    // needs a MethodRecords specialisation, or this does not compile.
    return {{{static_cast<AutomationMethod>(I), MethodRecords<static_cast<AutomationMethod>(I)>::name}...}};
}
}  // namespace

const WireNames<AutomationMethod>& automationMethodNames() {
    static const WireNames<AutomationMethod> names =
        namesFromTable(std::make_index_sequence<automationMethodCount>{});
    return names;
}

std::string_view wireName(AutomationMethod method) { return automationMethodNames().name(method); }

std::optional<AutomationMethod> automationMethod(std::string_view name) { return automationMethodNames().value(name); }

const std::vector<AutomationMethod>& allAutomationMethods() {
    static const std::vector<AutomationMethod> all = [] {
        std::vector<AutomationMethod> v;
        for (const auto& [m, n] : automationMethodNames().entries) v.push_back(m);
        return v;
    }();
    return all;
}

namespace AutomationWire {

const std::vector<std::string>& methodNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        // Keeps the table's order, and currentCapabilities passes it on.
        for (const auto& [m, n] : automationMethodNames().entries) v.emplace_back(n);
        return v;
    }();
    return names;
}

RPCError invalidParams() { return RPCError(AutomationErrorCode::invalidParams, "missing or invalid params"); }

std::filesystem::path socketURL() { return AppPaths::runtimeRoot() / "kestrune.sock"; }
std::filesystem::path oldSocketURL() { return AppPaths::instanceRoot() / "kestrune.sock"; }

}  // namespace AutomationWire

}  // namespace kestrune
