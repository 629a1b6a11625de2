/*
 * Holds what client and daemon must agree on: the method names, the places of socket, log and data
 * folder, and the JSON form of each record. The name lists are derived from one table, and the log
 * and data folders are worked out from the socket's path. Each fromJSON checks and fills one
 * record and has a toJSON as its counterpart, so a key changed in one must be changed in the
 * other. Fields are read in a chain that stops at the first failure, so a record may be partly
 * filled when false is returned.
 */
#include "DaemonWire/PTYDaemonWire.h"

#include <optional>

#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include "Support/AppPaths.h"
#include "Support/Unicode.h"

namespace kestrune {

namespace {

// Set, valid UTF-8 and not empty; otherwise treated as unset.
std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    std::string text(value);
    if (!unicode::isValidUTF8(text)) return std::nullopt;
    return text;
}

}  // namespace

// The single source of the names: a method added here also appears in allPTYDaemonMethods() and
// methodNames(). The strings travel between processes that may differ in age, so renaming one
// breaks calls to a daemon that is already running.
const WireNames<PTYDaemonMethod>& ptyDaemonMethodNames() {
    static const WireNames<PTYDaemonMethod> names{{
        {PTYDaemonMethod::hello, "hello"},
        {PTYDaemonMethod::spawn, "spawn"},
        {PTYDaemonMethod::write, "write"},
        {PTYDaemonMethod::resize, "resize"},
        {PTYDaemonMethod::kill, "kill"},
        {PTYDaemonMethod::close, "close"},
        {PTYDaemonMethod::shutdown, "shutdown"},
        {PTYDaemonMethod::attach, "attach"},
        {PTYDaemonMethod::subscribeStatus, "subscribeStatus"},
        {PTYDaemonMethod::provision, "provision"},
        {PTYDaemonMethod::watchPanes, "watchPanes"},
    }};
    return names;
}

std::optional<PTYDaemonMethod> ptyDaemonMethod(std::string_view raw) { return ptyDaemonMethodNames().value(raw); }

std::string_view rawValue(PTYDaemonMethod method) { return ptyDaemonMethodNames().name(method); }

// Built once, on first use, from the same entries as methodNames(), so the two lists run in the
// same order.
const std::vector<PTYDaemonMethod>& allPTYDaemonMethods() {
    static const std::vector<PTYDaemonMethod> all = [] {
        std::vector<PTYDaemonMethod> v;
        for (const auto& [m, n] : ptyDaemonMethodNames().entries) v.push_back(m);
        return v;
    }();
    return all;
}

namespace PTYDaemonWire {

const std::vector<std::string>& methodNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        for (const auto& [m, n] : ptyDaemonMethodNames().entries) v.emplace_back(n);
        return v;
    }();
    return names;
}

std::filesystem::path oldSocketURL() { return AppPaths::instanceRoot() / "rezu.sock"; }

// The environment variable wins outright and is not checked for existence. The old place is chosen
// only if nothing is at the current one and a socket is at the old one; in every other case, a
// first start included, the result is the current path.
std::filesystem::path socketURL() {
    if (auto path = variable("KESTRUNE_REZU_SOCKET")) return *path;
    std::filesystem::path current = AppPaths::runtimeRoot() / "rezu.sock", old = oldSocketURL();
    // A daemon started by the version before goes on serving its panes where it always did.
    struct stat here {}, there {};
    // lstat does not follow links, so a symbolic link at the old path does not count as a socket,
    // while one at the current path counts as present even if it leads nowhere. A socket file
    // proves only that the name exists, not that a daemon listens.
    if (current != old && ::lstat(current.c_str(), &here) != 0 && ::lstat(old.c_str(), &there) == 0 &&
        S_ISSOCK(there.st_mode))
        return old;
    return current;
}

namespace {
// The data folder whose runtime folder is `folder`, if it is one. The daemon does not know which
// flavour started it, so either flavour's default folder counts besides this process's own.
std::optional<std::filesystem::path> dataFolderOf(const std::filesystem::path& folder) {
    const std::filesystem::path base = AppPaths::appSupportBase();
    // Works backwards: the runtime folder of each candidate is computed and compared, and the
    // first match wins. Normalising makes a/./b equal to a/b by text alone; symbolic links are not
    // resolved.
    for (const auto& root : {AppPaths::instanceRoot(), base / "Kestrune", base / "Kestrune-dev"})
        if (AppPaths::runtimeFolder(root).lexically_normal() == folder.lexically_normal()) return root;
    return std::nullopt;
}
}  // namespace

// For a socket at /tmp/x/rezu.sock, where /tmp/x is no candidate's runtime folder, the log is
// /tmp/x/rezu.log; otherwise it goes to the state folder of the data folder found.
std::filesystem::path logURL(std::string_view socketPath) {
    std::filesystem::path folder = std::filesystem::path(socketPath).parent_path();
    if (auto data = dataFolderOf(folder)) return AppPaths::stateFolder(*data) / "rezu.log";
    return folder / "rezu.log";
}

std::filesystem::path logURL() { return logURL(socketURL().string()); }

// The variable takes precedence over the socket's path. When no runtime folder matches, the
// socket's own folder is the answer, which also suits the old socket, as that lies directly in the
// instance root.
std::filesystem::path appSupportURL(std::string_view socketPath) {
    if (auto path = variable("KESTRUNE_APP_SUPPORT")) return *path;
    std::filesystem::path folder = std::filesystem::path(socketPath).parent_path();
    return dataFolderOf(folder).value_or(folder);
}

}  // namespace PTYDaemonWire

bool fromJSON(const Json& j, PTYPaneInfo& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    if (!o) return false;
    // Fetched by hand because the date goes through its own converter; a missing key and an
    // explicit null are both reported as missing, under the field's path.
    const Json* spawned = o.member("spawnedAt");
    if (!spawned || spawned->is_null()) {
        p.field("spawnedAt").report("missing");
        return false;
    }
    return o.map("paneID", r.paneID) && o.map("running", r.running) && o.map("pid", r.pid) &&
           dates::fromReferenceJSON(*spawned, r.spawnedAt, p.field("spawnedAt")) && o.map("rows", r.rows) &&
           o.map("cols", r.cols) && o.mapOptional("exitCode", r.exitCode);
}

Json toJSON(const PTYPaneInfo& r) {
    // nlohmann turns a brace list into an object only if every element is a pair that starts with
    // a string; one element of another shape would make the whole list an array. The records below
    // rely on this too.
    Json j = {{"paneID", r.paneID},
              {"running", r.running},
              {"pid", r.pid},
              {"spawnedAt", dates::toReferenceJSON(r.spawnedAt)},
              {"rows", r.rows},
              {"cols", r.cols}};
    putOptional(j, "exitCode", r.exitCode);
    return j;
}

bool fromJSON(const Json& j, PTYHelloResult& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("protocolVersion", r.protocolVersion) && o.map("daemonPID", r.daemonPID) &&
           o.map("panes", r.panes);
}

// DaemonPaneTable compares the whole hello line with the last one to save decoding it, so a value
// that differs at every call would defeat that.
Json toJSON(const PTYHelloResult& r) {
    return {{"protocolVersion", r.protocolVersion}, {"daemonPID", r.daemonPID}, {"panes", toJSON(r.panes)}};
}

bool fromJSON(const Json& j, PTYSpawnParams& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("paneID", r.paneID) && o.map("executable", r.executable) && o.map("args", r.args) &&
           o.map("env", r.env) && o.map("initialRows", r.initialRows) && o.map("initialCols", r.initialCols);
}

Json toJSON(const PTYSpawnParams& r) {
    return {{"paneID", r.paneID},           {"executable", r.executable},   {"args", toJSON(r.args)},
            {"env", toJSON(r.env)},         {"initialRows", r.initialRows}, {"initialCols", r.initialCols}};
}

bool fromJSON(const Json& j, PTYSpawnResult& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("ok", r.ok) && o.map("pid", r.pid);
}

Json toJSON(const PTYSpawnResult& r) { return {{"ok", r.ok}, {"pid", r.pid}}; }

// The text is taken as it stands: whether it is valid base64 shows only when it is decoded
// elsewhere. The encoding is needed because terminal bytes need not be valid UTF-8, which JSON
// strings must be.
bool fromJSON(const Json& j, PTYWriteParams& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("paneID", r.paneID) && o.map("base64", r.base64);
}

Json toJSON(const PTYWriteParams& r) { return {{"paneID", r.paneID}, {"base64", r.base64}}; }

bool fromJSON(const Json& j, PTYResizeParams& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("paneID", r.paneID) && o.map("cols", r.cols) && o.map("rows", r.rows);
}

Json toJSON(const PTYResizeParams& r) { return {{"paneID", r.paneID}, {"cols", r.cols}, {"rows", r.rows}}; }

bool fromJSON(const Json& j, PTYKillParams& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("paneID", r.paneID) && o.map("signal", r.signal);
}

Json toJSON(const PTYKillParams& r) { return {{"paneID", r.paneID}, {"signal", r.signal}}; }

bool fromJSON(const Json& j, PTYCloseParams& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("paneID", r.paneID);
}

Json toJSON(const PTYCloseParams& r) { return {{"paneID", r.paneID}}; }

bool fromJSON(const Json& j, PTYAttachParams& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("paneID", r.paneID) && o.map("replay", r.replay);
}

// replay is written even when false, because the reader maps it as a plain field, unlike replayed
// in a status line.
Json toJSON(const PTYAttachParams& r) { return {{"paneID", r.paneID}, {"replay", r.replay}}; }

// DaemonPTYClient::attach treats ok false as a refusal and passes replayBytes on, with a negative
// number raised to 0.
bool fromJSON(const Json& j, PTYAttachResult& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("ok", r.ok) && o.map("replayBytes", r.replayBytes);
}

Json toJSON(const PTYAttachResult& r) { return {{"ok", r.ok}, {"replayBytes", r.replayBytes}}; }

bool fromJSON(const Json& j, PTYSubscribeStatusParams& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("dir", r.dir) && o.mapOptional("sessionDir", r.sessionDir);
}

Json toJSON(const PTYSubscribeStatusParams& r) {
    Json j = {{"dir", r.dir}};
    // Left out when unset, so the request then has dir as its only key.
    if (r.sessionDir) j["sessionDir"] = *r.sessionDir;
    return j;
}

bool fromJSON(const Json& j, PTYSubscribeStatusResult& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("ok", r.ok);
}

Json toJSON(const PTYSubscribeStatusResult& r) { return {{"ok", r.ok}}; }

bool fromJSON(const Json& j, PTYStatusLine& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    // toJSON leaves this key out when it is false, so the value is set first; a record used again
    // would otherwise risk keeping true from an earlier line.
    r.replayed = false;
    return o && o.map("paneID", r.paneID) && o.map("status", r.status) && o.mapOr("replayed", r.replayed) &&
           o.mapOptional("session", r.session) && o.mapOptional("retry", r.retry) && o.mapOptional("failure", r.failure);
}

// Optional parts are written only when present: a live line with no session, retry or failure has
// just paneID and status.
Json toJSON(const PTYStatusLine& r) {
    Json j = {{"paneID", r.paneID}, {"status", r.status}};
    if (r.replayed) j["replayed"] = true;
    if (r.session) j["session"] = *r.session;
    if (r.retry) j["retry"] = *r.retry;
    if (r.failure) j["failure"] = *r.failure;
    return j;
}

bool fromJSON(const Json& j, PTYProvisionParams& r, const JsonPath& p) {
    // Set before the null check, so that null params count as a valid request with the plugin off.
    r.opencodePlugin = false;
    // Earlier clients send params they never fill in.
    if (j.is_null()) return true;
    ObjectMapper o(j, p);
    return o && o.mapOr("opencodePlugin", r.opencodePlugin);
}

Json toJSON(const PTYProvisionParams& r) {
    // Starts as an empty object because a default Json is null; with the flag off the params are
    // then {}.
    Json j = Json::object();
    if (r.opencodePlugin) j["opencodePlugin"] = true;
    return j;
}

bool fromJSON(const Json& j, PTYProvisionResult& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("paths", r.paths);
}

Json toJSON(const PTYProvisionResult& r) { return {{"paths", toJSON(r.paths)}}; }

}  // namespace kestrune
