#pragma once
// The daemon's wire: protocol version, method names, the socket/log/provisioning paths and the
// params and result records that the application, the daemon and the command-line client share.
#include "DaemonWire/PTYSizeMark.h"
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Automation/AutomationWire.h"
#include "Support/Dates.h"
#include "Support/JSON.h"

namespace kestrune {

enum class PTYDaemonMethod {
    hello,
    spawn,
    write,
    resize,
    kill,
    close,
    shutdown,
    attach,
    subscribeStatus,
    provision,
    watchPanes,
};

// The codes of the daemon's error answers.
enum class PTYDaemonErrorCode : int64_t {
    parseError = -32700,      // the line's "id" and "method" cannot be read
    invalidRequest = -32600,  // a JSON-RPC object whose "id" is not an integer
    methodNotFound = -32601,
    invalidParams = -32602,
    failed = -32000,  // provisioning or watching a status folder failed
    noSuchPane = -32004,
    alreadyRunning = -32010,
};
constexpr int64_t code(PTYDaemonErrorCode c) { return static_cast<int64_t>(c); }

// The one table of wire names; every name on the wire comes from it.
const WireNames<PTYDaemonMethod>& ptyDaemonMethodNames();
std::optional<PTYDaemonMethod> ptyDaemonMethod(std::string_view rawValue);
std::string_view rawValue(PTYDaemonMethod method);
const std::vector<PTYDaemonMethod>& allPTYDaemonMethods();

namespace PTYDaemonWire {

inline constexpr int64_t protocolVersion = 2;
// Longest socket path a sockaddr_un takes (without its terminating zero).
inline constexpr size_t maxSocketPathBytes = 103;
// A watchPanes connection's notice, without its line feed.
inline constexpr std::string_view panesChangedLine = R"({"jsonrpc":"2.0","method":"panesChanged"})";

const std::vector<std::string>& methodNames();
// $KESTRUNE_REZU_SOCKET when set and not empty, else rezu.sock in the instance root's runtime
// folder; while only a daemon of the version before serves, on its old path in the instance root.
std::filesystem::path socketURL();
// rezu.sock in the instance root, where the version before served.
std::filesystem::path oldSocketURL();
// "rezu.log" in the state folder of the daemon's data folder; beside any other socket.
std::filesystem::path logURL(std::string_view socketPath);
std::filesystem::path logURL();
// $KESTRUNE_APP_SUPPORT when set and not empty, else the data folder whose runtime folder holds
// the socket, else the folder holding it.
std::filesystem::path appSupportURL(std::string_view socketPath);

}  // namespace PTYDaemonWire

struct PTYPaneInfo {
    std::string paneID;
    bool running = false;
    int32_t pid = 0;
    Date spawnedAt{};
    int64_t rows = 0;
    int64_t cols = 0;
    std::optional<int32_t> exitCode;
    bool operator==(const PTYPaneInfo&) const = default;
};

struct PTYHelloResult {
    int64_t protocolVersion = 0;
    int32_t daemonPID = 0;
    std::vector<PTYPaneInfo> panes;
    bool operator==(const PTYHelloResult&) const = default;
};

struct PTYSpawnParams {
    std::string paneID;
    std::string executable;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int64_t initialRows = 0;
    int64_t initialCols = 0;
    bool operator==(const PTYSpawnParams&) const = default;
};

struct PTYSpawnResult {
    bool ok = false;
    int32_t pid = 0;
    bool operator==(const PTYSpawnResult&) const = default;
};

struct PTYWriteParams {
    std::string paneID;
    std::string base64;
    bool operator==(const PTYWriteParams&) const = default;
};

struct PTYResizeParams {
    std::string paneID;
    int64_t cols = 0;
    int64_t rows = 0;
    bool operator==(const PTYResizeParams&) const = default;
};

struct PTYKillParams {
    std::string paneID;
    std::string signal;
    bool operator==(const PTYKillParams&) const = default;
};

struct PTYCloseParams {
    std::string paneID;
    bool operator==(const PTYCloseParams&) const = default;
};

struct PTYAttachParams {
    std::string paneID;
    bool replay = false;
    bool operator==(const PTYAttachParams&) const = default;
};

struct PTYAttachResult {
    bool ok = false;
    int64_t replayBytes = 0;
    bool operator==(const PTYAttachResult&) const = default;
};

struct PTYSubscribeStatusParams {
    std::string dir;
    // The folder the panes' hooks leave their session reports in; streamed as well when given.
    std::optional<std::string> sessionDir = std::nullopt;
    bool operator==(const PTYSubscribeStatusParams&) const = default;
};

struct PTYSubscribeStatusResult {
    bool ok = false;
    bool operator==(const PTYSubscribeStatusResult&) const = default;
};

struct PTYStatusLine {
    std::string paneID;
    std::string status;
    // A word the daemon delivered before, sent again to a new subscriber. Written only when
    // true; readers that do not know the key take the line as any other.
    bool replayed = false;
    // A session report as the pane's hook filed it (its token line, then the report); the status
    // is empty then, so a reader that does not know the key drops the line.
    std::optional<std::string> session = std::nullopt;
    // The notes the pane's program keeps beside its word, sent with it: the retry it waits out
    // (left in place), and why its turn failed (taken with a turn's end). Never on a replay.
    std::optional<std::string> retry = std::nullopt;
    std::optional<std::string> failure = std::nullopt;
    bool operator==(const PTYStatusLine&) const = default;
};

struct PTYProvisionParams {
    // Also opencode's status plugin, into this user's opencode configuration, unless a plugin
    // there is the user's own. Left out (as earlier clients do), nothing outside the root.
    bool opencodePlugin = false;
    bool operator==(const PTYProvisionParams&) const = default;
};

struct PTYProvisionResult {
    std::vector<std::string> paths;
    bool operator==(const PTYProvisionResult&) const = default;
};

bool fromJSON(const Json& j, PTYPaneInfo& r, const JsonPath& p);
Json toJSON(const PTYPaneInfo& r);
bool fromJSON(const Json& j, PTYHelloResult& r, const JsonPath& p);
Json toJSON(const PTYHelloResult& r);
bool fromJSON(const Json& j, PTYSpawnParams& r, const JsonPath& p);
Json toJSON(const PTYSpawnParams& r);
bool fromJSON(const Json& j, PTYSpawnResult& r, const JsonPath& p);
Json toJSON(const PTYSpawnResult& r);
bool fromJSON(const Json& j, PTYWriteParams& r, const JsonPath& p);
Json toJSON(const PTYWriteParams& r);
bool fromJSON(const Json& j, PTYResizeParams& r, const JsonPath& p);
Json toJSON(const PTYResizeParams& r);
bool fromJSON(const Json& j, PTYKillParams& r, const JsonPath& p);
Json toJSON(const PTYKillParams& r);
bool fromJSON(const Json& j, PTYCloseParams& r, const JsonPath& p);
Json toJSON(const PTYCloseParams& r);
bool fromJSON(const Json& j, PTYAttachParams& r, const JsonPath& p);
Json toJSON(const PTYAttachParams& r);
bool fromJSON(const Json& j, PTYAttachResult& r, const JsonPath& p);
Json toJSON(const PTYAttachResult& r);
bool fromJSON(const Json& j, PTYSubscribeStatusParams& r, const JsonPath& p);
Json toJSON(const PTYSubscribeStatusParams& r);
bool fromJSON(const Json& j, PTYSubscribeStatusResult& r, const JsonPath& p);
Json toJSON(const PTYSubscribeStatusResult& r);
bool fromJSON(const Json& j, PTYStatusLine& r, const JsonPath& p);
Json toJSON(const PTYStatusLine& r);
bool fromJSON(const Json& j, PTYProvisionParams& r, const JsonPath& p);
Json toJSON(const PTYProvisionParams& r);
bool fromJSON(const Json& j, PTYProvisionResult& r, const JsonPath& p);
Json toJSON(const PTYProvisionResult& r);

// Which params and result record each method takes: PTYDaemonMethodRecords<M>::Params and
// ::Result. Methods whose params the daemon does not read take NoParams.
template <PTYDaemonMethod M>
struct PTYDaemonMethodRecords;
template <>
struct PTYDaemonMethodRecords<PTYDaemonMethod::hello> {
    using Params = NoParams;
    using Result = PTYHelloResult;
};
template <>
struct PTYDaemonMethodRecords<PTYDaemonMethod::spawn> {
    using Params = PTYSpawnParams;
    using Result = PTYSpawnResult;
};
template <>
struct PTYDaemonMethodRecords<PTYDaemonMethod::write> {
    using Params = PTYWriteParams;
    using Result = OKResult;
};
template <>
struct PTYDaemonMethodRecords<PTYDaemonMethod::resize> {
    using Params = PTYResizeParams;
    using Result = OKResult;
};
template <>
struct PTYDaemonMethodRecords<PTYDaemonMethod::kill> {
    using Params = PTYKillParams;
    using Result = OKResult;
};
template <>
struct PTYDaemonMethodRecords<PTYDaemonMethod::close> {
    using Params = PTYCloseParams;
    using Result = OKResult;
};
template <>
struct PTYDaemonMethodRecords<PTYDaemonMethod::shutdown> {
    using Params = NoParams;
    using Result = OKResult;
};
template <>
struct PTYDaemonMethodRecords<PTYDaemonMethod::attach> {
    using Params = PTYAttachParams;
    using Result = PTYAttachResult;
};
template <>
struct PTYDaemonMethodRecords<PTYDaemonMethod::subscribeStatus> {
    using Params = PTYSubscribeStatusParams;
    using Result = PTYSubscribeStatusResult;
};
template <>
struct PTYDaemonMethodRecords<PTYDaemonMethod::provision> {
    using Params = PTYProvisionParams;
    using Result = PTYProvisionResult;
};
// After its answer the connection carries one panesChanged line (PTYDaemonWire::panesChangedLine)
// whenever what hello answers may have changed; the client sends nothing more on it. A daemon of
// an older version answers methodNotFound.
template <>
struct PTYDaemonMethodRecords<PTYDaemonMethod::watchPanes> {
    using Params = NoParams;
    using Result = OKResult;
};

// The request line of method M (without its line feed), id 1 as every client of this system sends.
template <PTYDaemonMethod M>
std::string ptyDaemonRequestLine(const typename PTYDaemonMethodRecords<M>::Params& params) {
    using P = typename PTYDaemonMethodRecords<M>::Params;
    return encodeJSON(toJSON(RPCRequest<P>(1, std::string(rawValue(M)), params)));
}

}  // namespace kestrune
