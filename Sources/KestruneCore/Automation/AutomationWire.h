#pragma once
// The JSON-RPC 2.0 envelope spoken on both local sockets (automation and daemon), the automation
// method names and the automation socket's place. Messages are one compact JSON object per line.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Support/JSON.h"

namespace kestrune {

// Records without fields: both write {} and read any value without looking at it.
struct NoParams {
    bool operator==(const NoParams&) const = default;
};
struct EmptyResult {
    bool operator==(const EmptyResult&) const = default;
};
inline bool fromJSON(const Json&, NoParams&, const JsonPath&) { return true; }
inline bool fromJSON(const Json&, EmptyResult&, const JsonPath&) { return true; }
Json toJSON(const NoParams&);
Json toJSON(const EmptyResult&);

// {ok}: the acknowledgement shared by many automation methods and the daemon's own.
struct OKResult {
    bool ok = false;
    bool operator==(const OKResult&) const = default;
};
bool fromJSON(const Json& j, OKResult& r, const JsonPath& p);
Json toJSON(const OKResult& r);

enum class AutomationErrorCode : int64_t;  // below, beside the methods

struct RPCError {
    int64_t code = 0;
    std::string message;
    RPCError() = default;
    RPCError(int64_t code, std::string message) : code(code), message(std::move(message)) {}
    RPCError(AutomationErrorCode code, std::string message)
        : code(static_cast<int64_t>(code)), message(std::move(message)) {}
    bool operator==(const RPCError&) const = default;
};
bool fromJSON(const Json& j, RPCError& r, const JsonPath& p);
Json toJSON(const RPCError& r);

// Only ever encoded; "params" is always written, {} for NoParams.
template <class P>
struct RPCRequest {
    std::string jsonrpc = "2.0";
    int64_t id = 0;
    std::string method;
    P params{};
    RPCRequest(int64_t id, std::string method, P params)
        : id(id), method(std::move(method)), params(std::move(params)) {}
};

template <class P>
JsonT<P> toJSON(const RPCRequest<P>& r) {
    return JsonT<P>{{"jsonrpc", r.jsonrpc}, {"id", r.id}, {"method", r.method}, {"params", toJSON(r.params)}};
}

// The first view a server takes of a request line: which method, and the id to answer with.
struct RPCHeader {
    std::optional<int64_t> id;
    std::string method;
    bool operator==(const RPCHeader&) const = default;
};
bool fromJSON(const Json& j, RPCHeader& r, const JsonPath& p);
// The request's integer "id" when it reads as one, also from a request whose header does not
// decode, so that the client's own id answers its request; 0 otherwise.
int64_t readableRequestID(const Json& request);
// The integer "id" of a request line that does not parse (nested too deep, past a limit, cut
// short), read from its raw text; nothing when there is none to read.
std::optional<int64_t> rawRequestID(std::string_view line);
// An error reply with that id, or with null, as JSON-RPC answers a request whose id is unknown.
std::string errorReplyLine(std::optional<int64_t> id, const RPCError& error);

// The second view: the parameters. A missing "params" fails; null is handed to P's reader, so it
// fails for records with fields and passes for NoParams.
template <class P>
struct RPCCall {
    P params{};
};

template <class P>
bool fromJSON(const Json& j, RPCCall<P>& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    if (!o) return false;
    const Json* params = o.member("params");
    if (!params) {
        p.field("params").report("missing");
        return false;
    }
    return fromJSON(*params, r.params, p.field("params"));
}

template <class R>
struct RPCResponse {
    std::string jsonrpc = "2.0";
    int64_t id = 0;
    std::optional<R> result;
    std::optional<RPCError> error;
    RPCResponse() = default;
    RPCResponse(int64_t id, std::optional<R> result, std::optional<RPCError> error)
        : id(id), result(std::move(result)), error(std::move(error)) {}
    bool operator==(const RPCResponse&) const = default;
};

template <class R>
JsonT<R> toJSON(const RPCResponse<R>& r) {
    JsonT<R> j = {{"jsonrpc", r.jsonrpc}, {"id", r.id}};
    putOptional(j, "result", r.result);
    putOptional(j, "error", r.error);
    return j;
}

template <class R>
bool fromJSON(const Json& j, RPCResponse<R>& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("jsonrpc", r.jsonrpc) && o.map("id", r.id) && o.mapOptional("result", r.result) &&
           o.mapOptional("error", r.error);
}

// The 38 automation methods in their fixed order.
enum class AutomationMethod {
    listWorkspaces,
    createTab,
    splitPane,
    launchProfile,
    sendText,
    readScreen,
    paneStatus,
    waitIdle,
    closePane,
    closeTab,
    selectTab,
    selectWorkspace,
    workspaceFlag,
    renameTab,
    selectPane,
    renamePane,
    merge,
    createPR,
    resumeSession,
    compare,
    info,
    capabilities,
    createBrowserPane,
    browserNavigate,
    browserSnapshot,
    browserClick,
    browserType,
    browserEval,
    browserScreenshot,
    workflowList,
    workflowRun,
    workflowStatus,
    branchStatus,
    screenshotPane,
    planOpen,
    planClaim,
    workflowCancel,
    agentApproval,
};

// The error codes automation servers answer with: JSON-RPC 2.0's reserved ones, then the
// server's own from the range JSON-RPC leaves to servers.
enum class AutomationErrorCode : int64_t {
    parseError = -32700,
    invalidRequest = -32600,
    methodNotFound = -32601,
    invalidParams = -32602,
    internalError = -32603,
    unbound = -32001,
    paneNotFound = -32002,
    hostNotRunning = -32003,
    profileNotFound = -32004,
    noWorkspace = -32005,
    mergeDeclined = -32010,
    mergeConfirmTimedOut = -32011,
    mergePending = -32012,
    checkoutBusy = -32013,
    mergeBranchStale = -32014,
};
constexpr int64_t code(AutomationErrorCode c) { return static_cast<int64_t>(c); }

// Which parameter and result records each method takes, and its wire name: the table in
// Automation/AutomationMethodRecords.h.
template <AutomationMethod M>
struct MethodRecords;

const WireNames<AutomationMethod>& automationMethodNames();
std::string_view wireName(AutomationMethod method);
// Exact, case-sensitive match.
std::optional<AutomationMethod> automationMethod(std::string_view wireName);
const std::vector<AutomationMethod>& allAutomationMethods();

namespace AutomationWire {

inline constexpr int64_t schemaVersion = 1;

// -32602 "missing or invalid params".
RPCError invalidParams();

// The server's second pass over a request: its params as P, or the invalid-params error.
template <class P>
Result<P, RPCError> decodeParams(const Json& request) {
    auto call = decodeJSON<RPCCall<P>>(request);
    if (!call) return unexpected(invalidParams());
    return std::move(call->params);
}
// The wire names of all methods, in declaration order.
const std::vector<std::string>& methodNames();
// "kestrune.sock" in the instance root's runtime folder.
std::filesystem::path socketURL();
// Where the socket was before it moved to the runtime folder: in the instance root.
std::filesystem::path oldSocketURL();

}  // namespace AutomationWire

}  // namespace kestrune
