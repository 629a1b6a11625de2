/*
 * Loads and checks the memory server's settings, decides whether this user's own server is
 * listening on the port, and sends it JSON over loopback HTTP. The request methods build a path
 * and an object and end in postEncoded, which borrows a curl handle, lets connectedToOurs check
 * who owns the other end before the token goes out, and gives the handle back on success. Three
 * pieces of process-wide state support this, each under its own mutex: the reachability entry, the
 * set of checked connections and the idle handles.
 */
#include "Memory/MemoryServerConfig.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <nlohmann/json.hpp>

#include "Memory/LoopbackSocketOwner.h"
#include "Support/AppPaths.h"
#include "Support/AtomicFile.h"
#include "Support/Unicode.h"

namespace kestrune {

// Mapping stops at the first key that fails. Only the shape is judged here; load applies the port
// range and the token and path rules.
bool fromJSON(const Json& j, MemoryServerConfig& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("port", r.port) && o.map("token", r.token) && o.map("dbPath", r.dbPath);
}

Json toJSON(const MemoryServerConfig& r) {
    return Json{{"port", r.port}, {"token", r.token}, {"dbPath", r.dbPath}};
}

namespace {

// Every code point of the text, or nothing when it is not UTF-8.
bool containsWhitespace(std::string_view text) {
    // Walks the text one UTF-8 sequence at a time. A bad lead byte or a sequence cut off at the
    // end also gives true, so a caller that refuses whitespace refuses those too. Continuation
    // bytes are taken as they come, so the text should have passed isValidUTF8 first, as it has in
    // load.
    size_t i = 0;
    while (i < text.size()) {
        auto b = static_cast<unsigned char>(text[i]);
        int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > text.size()) return true;
        // The shift leaves just the payload bits of the lead byte. For the no-break space, C2 A0,
        // the mask is 0x1F, so 0xC2 gives 2 and the next line makes (2 << 6) | 0x20 = 0xA0.
        char32_t c = len == 1 ? b : b & (0x7F >> len);
        for (int k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        if (unicode::isWhitespace(c)) return true;
        i += len;
    }
    return false;
}

struct CacheEntry {
    int64_t port;
    Date checkedAt;
    bool reachable;
};
std::mutex cacheLock;
std::optional<CacheEntry> reachabilityCache;

// The connections to memory servers whose server end was found to be this user's, by their
// ports (client, server) on 127.0.0.1, while this process holds them open: each is checked once,
// when it is first used, before a byte of a request (its token) is sent, and then kept for the
// requests that follow. A connection leaves the set as it is closed, so a new one on the same
// ports is checked again.
std::mutex checkedLock;
std::set<std::pair<int, int>> checkedConnections;

// Reads the ports from the socket itself, client first, the same order in which connectedToOurs
// builds its key. Gives nothing for a socket that is not connected or not IPv4.
std::optional<std::pair<int, int>> connectionPorts(curl_socket_t fd) {
    sockaddr_in local{}, peer{};
    socklen_t localLength = sizeof local, peerLength = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 || local.sin_family != AF_INET ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 || peer.sin_family != AF_INET)
        return std::nullopt;
    return std::pair<int, int>{ntohs(local.sin_port), ntohs(peer.sin_port)};
}

// SOCK_CLOEXEC keeps the connection from being inherited by programs this process executes.
curl_socket_t openConnection(void*, curlsocktype, curl_sockaddr* address) {
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

int closeConnection(void*, curl_socket_t fd) {
    // The ports can be read only while the descriptor is open, and another connection may get them
    // once it is closed, so the entry has to go before the close.
    if (auto ports = connectionPorts(fd)) {
        std::lock_guard lock(checkedLock);
        checkedConnections.erase(*ports);
    }
    return ::close(fd);
}

// Called on a new or a kept connection before a request is sent.
int connectedToOurs(void*, char*, char*, int serverPort, int clientPort) {
    // Aborting here makes curl_easy_perform fail before the Authorization header is written, and
    // postEncoded then returns nothing.
    if (serverPort < 1 || serverPort > 65535 || clientPort < 1 || clientPort > 65535) return CURL_PREREQFUNC_ABORT;
    const std::pair<int, int> ports{clientPort, serverPort};
    {
        std::lock_guard lock(checkedLock);
        if (checkedConnections.contains(ports)) return CURL_PREREQFUNC_OK;
    }
    auto owner = LoopbackSocketOwner::serverEndOwner(static_cast<uint16_t>(clientPort), static_cast<uint16_t>(serverPort));
    // An owner that cannot be determined is treated like another user.
    if (!owner || *owner != ::geteuid()) return CURL_PREREQFUNC_ABORT;
    std::lock_guard lock(checkedLock);
    checkedConnections.insert(ports);
    return CURL_PREREQFUNC_OK;
}

// Idle request handles, each with the connection it keeps open; a few, as many as requests have
// run at once lately.
std::mutex handlesLock;
std::vector<CURL*> idleHandles;
constexpr size_t keptHandles = 4;

// Takes the handle given back last, or makes a new one. The caller owns it until it calls giveBack
// or cleans it up.
CURL* takeHandle() {
    {
        std::lock_guard lock(handlesLock);
        if (!idleHandles.empty()) {
            CURL* curl = idleHandles.back();
            idleHandles.pop_back();
            // The reset also drops the pointers to the previous request's headers and response,
            // which no longer exist by now.
            curl_easy_reset(curl);  // keeps its connection
            return curl;
        }
    }
    return curl_easy_init();
}

// Takes ownership. With four handles idle already, a fifth is cleaned up, after the lock is
// released, and its connection closes with it.
void giveBack(CURL* curl) {
    {
        std::lock_guard lock(handlesLock);
        if (idleHandles.size() < keptHandles) {
            idleHandles.push_back(curl);
            return;
        }
    }
    curl_easy_cleanup(curl);
}

size_t collect(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

}  // namespace

std::filesystem::path MemoryServerConfig::defaultURL() {
    return AppPaths::sharedRoot() / "memory-server.json";
}

std::filesystem::path MemoryServerConfig::logURL(const std::filesystem::path& configFile) {
    const std::filesystem::path folder = configFile.parent_path(), state = AppPaths::stateFolder(folder);
    // An instance with a root of its own (KESTRUNE_ROOT elsewhere) keeps what it starts inside
    // that root, not in the state folder the installed application writes to.
    const std::filesystem::path root = AppPaths::instanceRoot();
    // When stateFolder maps the configuration's folder to itself, the first test fails and the log
    // stands beside the configuration file. The second test holds only for a root that is its own
    // state folder.
    if (state != folder && AppPaths::stateFolder(root) == root) return root / "memory-server.log";
    return state / "memory-server.log";
}

std::optional<MemoryServerConfig> MemoryServerConfig::load(const std::filesystem::path& file) {
    auto text = files::read(file, files::caps::record);
    if (!text) return std::nullopt;
    auto decoded = decodeJSON<MemoryServerConfig>(std::string_view(*text));
    if (!decoded) return std::nullopt;
    const auto& c = *decoded;
    if (c.port < 1 || c.port > 65535) return std::nullopt;
    // Validity is tested first because containsWhitespace relies on it. The token goes into a
    // header line as it is, and a line break in it would end that header early.
    if (!unicode::isValidUTF8(c.token) || containsWhitespace(c.token)) return std::nullopt;
    // Sixteen scalars at least, counted without ICU: the memory bridge in kestrune-mcp reads this.
    size_t scalars = 0;
    // Counts the bytes that are not continuation bytes, one for each scalar in valid UTF-8.
    // Fifteen ASCII letters and one é are 17 bytes but 16 scalars, and pass.
    for (unsigned char byte : c.token) scalars += (byte & 0xC0) != 0x80;
    if (scalars < 16) return std::nullopt;
    auto trimmedPath = unicode::trimmed(c.dbPath);
    if (trimmedPath.empty() || trimmedPath != c.dbPath) return std::nullopt;
    return c;
}

bool MemoryServerConfig::probe(int64_t port) {
    if (port < 1 || port > 65535) return false;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // On Linux the send time-out also bounds a blocking connect; without it the wait could last
    // far longer than these 200,000 microseconds.
    timeval timeout{0, 200000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

bool MemoryServerConfig::isReachable(Date now) const {
    {
        // An answer taken at second 0 serves this port until just before second 5. The lock is not
        // held while probing, so two threads may probe at once, and the one that finishes last
        // leaves its entry.
        std::lock_guard lock(cacheLock);
        if (reachabilityCache && reachabilityCache->port == port &&
            now - reachabilityCache->checkedAt < std::chrono::seconds(5))
            return reachabilityCache->reachable;
    }
    // A listener of another user is no server of ours: agents are never handed the token for it.
    bool result = probe(port) && LoopbackSocketOwner::listener(static_cast<uint16_t>(port)).ours();
    std::lock_guard lock(cacheLock);
    // Failures are kept as well, so a server that has just started can look unreachable for up to
    // five seconds unless resetReachabilityCache is called.
    reachabilityCache = CacheEntry{port, now, result};
    return result;
}

void MemoryServerConfig::resetReachabilityCache() {
    std::lock_guard lock(cacheLock);
    reachabilityCache.reset();
}

MemoryMCPConfig MemoryServerConfig::mcp(const std::string& host) const {
    return MemoryMCPConfig{"http://" + host + ":" + std::to_string(port) + "/mcp", token};
}

// Works byte by byte, so é becomes %C3%A9. A slash, 0x2F, has the high half 2 and the low half 15,
// which gives %2F, so an id cannot add a path segment.
std::string MemoryServerConfig::pathSegment(const std::string& id) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : id) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    // "." and ".." would be folded away by URL normalisation.
    if (out == "." || out == "..") {
        std::string dots;
        for (size_t i = 0; i < out.size(); ++i) dots += "%2E";
        return dots;
    }
    return out;
}

std::string MemoryServerConfig::launchTaskClosePath(const std::string& taskID) {
    return "/launch-task/" + pathSegment(taskID) + "/close";
}

std::string MemoryServerConfig::paneRuntimeStatusPath(const std::string& paneID) {
    return "/pane-runtime/" + pathSegment(paneID) + "/status";
}

std::optional<MemoryServerConfig::Reply> MemoryServerConfig::post(const std::string& path,
                                                                  const Body& body) const {
    Json object = Json::object();
    // An absent value is dropped, an empty string is sent, and a key given twice keeps its later
    // value.
    for (const auto& [key, value] : body)
        if (value) object[key] = *value;
    return postJSON(path, object);
}

bool MemoryServerConfig::acceptsToken() const {
    // The range test has to come before the cast: 70000 would turn into 4464, and the wrong port
    // would be asked about.
    if (port < 1 || port > 65535 || !LoopbackSocketOwner::listener(static_cast<uint16_t>(port)).ours()) return false;
    auto reply = postJSON("/mcp", Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}});
    return reply && reply->status == 200;
}

std::optional<MemoryServerConfig::Reply> MemoryServerConfig::postJSON(const std::string& path,
                                                                      const Json& object) const {
    return postEncoded(path, encodeJSON(object), std::chrono::milliseconds(1500));
}

std::optional<MemoryServerConfig::Reply> MemoryServerConfig::postEncoded(const std::string& path,
                                                                         const std::string& payload,
                                                                         std::chrono::milliseconds timeout) const {
    static std::once_flag curlInit;
    // Global set-up has to happen before the first handle is made, and several threads may arrive
    // here together.
    std::call_once(curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (port < 1 || port > 65535 || path.empty() || path[0] != '/') return std::nullopt;
    std::string url = "http://127.0.0.1:" + std::to_string(port) + path;

    CURL* curl = takeHandle();
    if (!curl) return std::nullopt;
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, ("Authorization: Bearer " + token).c_str());
    headers = curl_slist_append(headers, "Content-Type: application/json");
    // The empty header stops curl from sending Expect: 100-continue for larger bodies and waiting
    // for the server's go-ahead.
    headers = curl_slist_append(headers, "Expect:");
    std::string response;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // curl keeps just this pointer, so payload has to outlive curl_easy_perform. The size set next
    // saves curl from measuring the text itself.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Proxy variables in the environment would otherwise apply, and the request with its token
    // would go to the proxy.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, openConnection);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, closeConnection);
    // This and the other options are set for each request because the reset in takeHandle clears
    // them, while the connection it keeps is still to be checked.
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, connectedToOurs);
    curl_easy_setopt(curl, CURLOPT_MAXCONNECTS, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
    // An HTTP error status still ends in CURLE_OK here, so a 404 comes back as a Reply and callers
    // test the status themselves.
    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    // The handle keeps its connection for the next request; one that failed is not kept.
    if (rc == CURLE_OK)
        giveBack(curl);
    else
        curl_easy_cleanup(curl);
    if (rc != CURLE_OK) return std::nullopt;
    return Reply{status, std::move(response)};
}

std::optional<std::string> MemoryServerConfig::createLaunchTask(
    const std::string& project, const std::string& title, const std::string& agent,
    const std::optional<std::string>& paneID, const std::optional<std::string>& paneName,
    const std::optional<std::string>& tabID, const std::optional<std::string>& summary) const {
    auto reply = post("/launch-task", {{"project", project},
                                       {"workspace", project},
                                       {"title", title},
                                       {"body", "Started from Kestrune"},
                                       {"agent", agent},
                                       {"summary", summary},
                                       {"pane_id", paneID},
                                       {"pane_name", paneName},
                                       {"tab_id", tabID}});
    if (!reply || reply->status != 200) return std::nullopt;
    auto parsed = parseJSON(reply->body);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    auto it = parsed->find("id");
    // An id that is a number counts as no answer. An empty result therefore does not prove that
    // the server created no task.
    if (it == parsed->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool MemoryServerConfig::updatePaneRuntimeStatus(const std::string& paneID, const std::string& status,
                                                 const std::string& summary,
                                                 const std::optional<std::string>& paneName) const {
    auto reply = post(paneRuntimeStatusPath(paneID), {{"status", status}, {"summary", summary}, {"pane_name", paneName}});
    return reply && reply->status == 200;
}

}  // namespace kestrune
