/*
 * Finds which user owns the TCP listener on a loopback port, and which user holds the server's end
 * of one loopback connection. The rows come from sock_diag requests over netlink or, where the
 * kernel does not take those, from the text of /proc/net/tcp and tcp6; both sources give rows of
 * the same form. The functions that take rows make the decision, and their namesakes that take
 * only ports fetch the rows first. Whether sock_diag works is tried once per process and then
 * remembered.
 */
#include "Memory/LoopbackSocketOwner.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

namespace kestrune::LoopbackSocketOwner {

namespace {

// Serves both sources: the tables write this number in hexadecimal, and shifting 1 by it gives the
// state bit for a sock_diag request.
constexpr int listenState = 0x0A;
// A connection the server has not accepted yet, or one that has ended: the kernel names no owner
// for these (the lookup gives 0, root), so they never stand for the server's end.
constexpr int synReceivedState = 0x03, timeWaitState = 0x06, newSynReceivedState = 0x0C;
// The addresses a connection to 127.0.0.1 reaches: 127.0.0.1 and 0.0.0.0, and an IPv6 socket
// bound to :: (dual stack) or to the IPv4-mapped loopback address.
constexpr std::string_view v4Loopback = "0100007F";
constexpr std::string_view v4Any = "00000000";
constexpr std::string_view v6Any = "00000000000000000000000000000000";
constexpr std::string_view v6MappedLoopback = "0000000000000000FFFF00000100007F";

bool isHex(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// The digit limit keeps std::stoul from overflowing, and the hexadecimal check keeps it from
// throwing on other text or taking a sign.
std::optional<unsigned long> hexValue(std::string_view s, size_t maxDigits) {
    if (!isHex(s) || s.size() > maxDigits) return std::nullopt;
    return std::stoul(std::string(s), nullptr, 16);
}

// "ADDRESS:PORT" in hexadecimal.
bool readEndpoint(std::string_view text, std::string& address, uint16_t& port) {
    auto colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view a = text.substr(0, colon);
    // 8 digits are an IPv4 address, 32 an IPv6 one.
    if (!(a.size() == 8 || a.size() == 32) || !isHex(a)) return false;
    auto p = hexValue(text.substr(colon + 1), 4);
    if (!p) return false;
    address.clear();
    // Upper case, because reachesLoopback compares the text with upper-case constants.
    for (char c : a) address += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // At most four digits were read, so the value fits: "1F90" gives 8080.
    port = static_cast<uint16_t>(*p);
    return true;
}

// Splits at runs of spaces and tabs. The words are views into the line, so its text must outlive
// them.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// The kernel's own table: small, but its size reads as 0, so it is read to its end.
std::string readTable(const char* path) {
    // A table that cannot be opened gives empty text, which parses to no rows.
    std::string text;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[65536];
    // Ends the reading of a table that keeps growing; the text can pass the limit by less than one
    // buffer.
    constexpr size_t limit = 64u << 20;
    while (text.size() < limit) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

bool reachesLoopback(const std::string& address) {
    return address == v4Loopback || address == v4Any || address == v6Any || address == v6MappedLoopback;
}

// An address as the tables write it: each 32-bit word as it lies in memory, in hexadecimal.
std::string tableAddress(const __be32* words, int count) {
    std::string out;
    char word[9];
    for (int i = 0; i < count; ++i) {
        // Prints the word without converting its byte order, as the tables do, so rows from both
        // sources compare with the same constants.
        std::snprintf(word, sizeof word, "%08X", static_cast<unsigned>(words[i]));
        out += word;
    }
    return out;
}

// An answer of rows may still hold none; that means no such socket, whereas refused means the
// question was not answered.
enum class Answer { rows, refused };

// One sock_diag request about TCP sockets; the rows of its answer. A lookup of one socket that
// finds none is answered with no rows; `refused` when the kernel does not take the request.
Answer askKernel(int family, const inet_diag_sockid& id, uint32_t states, bool dump, std::vector<Row>& rows) {
    int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return Answer::refused;
    // One second per receive; without it a missing answer would block the caller forever.
    timeval timeout{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    struct {
        nlmsghdr header;
        inet_diag_req_v2 body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0));
    request.header.nlmsg_seq = 1;
    request.body.sdiag_family = static_cast<uint8_t>(family);
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.idiag_states = states;
    request.body.id = id;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
        ::close(fd);
        return Answer::refused;
    }
    // Message headers are read in place, so the buffer needs their alignment.
    alignas(nlmsghdr) char buffer[32768];
    // Holds until a proper end is seen. A time-out or a listing cut short therefore stays refused,
    // and rows already appended must not be used.
    Answer answer = Answer::refused;
    for (bool more = true; more;) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        int left = static_cast<int>(n);
        // One datagram can carry several messages; NLMSG_OK checks that each lies within the bytes
        // received.
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE) {
                answer = Answer::rows;
                more = false;
                break;
            }
            if (h->nlmsg_type == NLMSG_ERROR) {
                // A lookup of one socket that is not there.
                const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
                // ENOENT is a valid "no such socket" only for a single lookup; in a listing every
                // error is a refusal.
                bool absent = !dump && h->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) && error->error == -ENOENT;
                answer = absent ? Answer::rows : Answer::refused;
                more = false;
                break;
            }
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
            const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
            if (m->idiag_family != AF_INET && m->idiag_family != AF_INET6) continue;
            // An IPv4 address fills only the first of the four address words.
            const int words = m->idiag_family == AF_INET ? 1 : 4;
            rows.push_back(Row{tableAddress(m->id.idiag_src, words), ntohs(m->id.idiag_sport),
                               tableAddress(m->id.idiag_dst, words), ntohs(m->id.idiag_dport), m->idiag_state,
                               static_cast<uid_t>(m->idiag_uid)});
            // A single lookup is answered by one message with no NLMSG_DONE after it; receiving
            // again would only run into the time-out.
            if (!dump) {
                answer = Answer::rows;
                more = false;
                break;
            }
        }
    }
    ::close(fd);
    return answer;
}

// Blank socket id for a request. The no-cookie value makes the kernel match by addresses and ports
// alone, since the cookie of the wanted socket is not known.
inet_diag_sockid noSocket() {
    inet_diag_sockid id{};
    id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    return id;
}

}  // namespace

// Reads the text of a table into rows. A line that does not fit the format is skipped, not
// reported, and the rest is still read.
std::vector<Row> parse(std::string_view table) {
    std::vector<Row> rows;
    size_t start = 0;
    while (start < table.size()) {
        size_t end = table.find('\n', start);
        if (end == std::string_view::npos) end = table.size();
        auto w = words(table.substr(start, end - start));
        start = end + 1;
        // "sl local rem st tx:rx tr:when retrnsmt uid ..."; the heading's first word is "sl".
        if (w.size() < 8 || w[0].empty() || w[0].back() != ':') continue;
        Row row;
        if (!readEndpoint(w[1], row.localAddress, row.localPort) || !readEndpoint(w[2], row.remoteAddress, row.remotePort))
            continue;
        auto state = hexValue(w[3], 2);
        if (!state) continue;
        row.state = static_cast<int>(*state);
        const std::string_view uid = w[7];
        // Ten digits are enough for any 32-bit uid and cannot overflow std::stoull; the check
        // below drops ten-digit values above 4294967295.
        if (uid.empty() || uid.size() > 10) continue;
        bool digits = true;
        for (char c : uid) digits = digits && c >= '0' && c <= '9';
        if (!digits) continue;
        unsigned long long value = std::stoull(std::string(uid));
        if (value > 0xFFFFFFFFull) continue;
        row.uid = static_cast<uid_t>(value);
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<Row> currentRows() {
    auto rows = parse(readTable("/proc/net/tcp"));
    auto v6 = parse(readTable("/proc/net/tcp6"));
    rows.insert(rows.end(), v6.begin(), v6.end());
    return rows;
}

// Decides from given rows who listens on the port. Any matching row sets listening, but foreignUID
// takes only the first owner other than self, so one foreign listener shows even beside the
// caller's own.
Listener listener(const std::vector<Row>& rows, uint16_t port, uid_t self) {
    Listener found;
    for (const auto& r : rows) {
        if (r.state != listenState || r.localPort != port || !reachesLoopback(r.localAddress)) continue;
        found.listening = true;
        if (r.uid != self && !found.foreignUID) found.foreignUID = r.uid;
    }
    return found;
}

bool lookupAvailable() {
    static std::once_flag once;
    static bool available = false;
    // The trial lists the listeners on all ports. lookupListeners must not call back into this
    // function, or call_once would wait on itself.
    std::call_once(once, [] { available = lookupListeners(0).has_value(); });
    return available;
}

// Asks for IPv4 and IPv6 listeners in two requests. Nothing means the kernel could not be asked;
// an empty list means nobody listens.
std::optional<std::vector<Row>> lookupListeners(uint16_t port) {
    inet_diag_sockid id = noSocket();
    id.idiag_sport = htons(port);  // the kernel lists only the listeners on it (all for 0)
    std::vector<Row> rows;
    if (askKernel(AF_INET, id, 1u << listenState, true, rows) != Answer::rows) return std::nullopt;
    // A machine without IPv6 has no table for it either.
    std::vector<Row> v6;
    Answer six = askKernel(AF_INET6, id, 1u << listenState, true, v6);
    // A refused IPv6 request counts as a failure only if the IPv6 table exists; otherwise the IPv4
    // rows are the whole answer.
    if (six != Answer::rows && ::access("/proc/net/tcp6", F_OK) == 0) return std::nullopt;
    rows.insert(rows.end(), v6.begin(), v6.end());
    std::erase_if(rows, [&](const Row& r) { return port != 0 && r.localPort != port; });
    return rows;
}

// Looks up one connection as seen from the end that owns localPort; to find the server's end, the
// server's port goes first.
std::optional<std::vector<Row>> lookupConnection(uint16_t localPort, uint16_t remotePort) {
    if (!lookupAvailable()) return std::nullopt;
    inet_diag_sockid id = noSocket();
    id.idiag_sport = htons(localPort);
    id.idiag_dport = htons(remotePort);
    id.idiag_src[0] = htonl(INADDR_LOOPBACK);
    id.idiag_dst[0] = htonl(INADDR_LOOPBACK);
    std::vector<Row> rows;
    if (askKernel(AF_INET, id, ~0u, false, rows) != Answer::rows) return std::nullopt;
    if (rows.empty()) {
        // A server on an IPv6 socket that takes IPv4 as well sees the IPv4-mapped addresses.
        inet_diag_sockid mapped = noSocket();
        mapped.idiag_sport = id.idiag_sport;
        mapped.idiag_dport = id.idiag_dport;
        for (auto* address : {mapped.idiag_src, mapped.idiag_dst}) {
            address[2] = htonl(0xFFFF);
            address[3] = htonl(INADDR_LOOPBACK);
        }
        // A refusal here counts as not found, since the IPv4 request was answered; any rows it
        // left are dropped.
        if (askKernel(AF_INET6, mapped, ~0u, false, rows) != Answer::rows) rows.clear();
    }
    // Where the kernel also answers with the listener that would take such a connection, only the
    // connection itself is kept.
    std::erase_if(rows, [&](const Row& r) { return r.localPort != localPort || r.remotePort != remotePort; });
    return rows;
}

Listener listener(uint16_t port) {
    // If the listing fails even though the trial succeeded, the tables are read instead.
    if (lookupAvailable())
        if (auto rows = lookupListeners(port)) return listener(*rows, port, ::geteuid());
    return listener(currentRows(), port, ::geteuid());
}

// Both ends of a loopback connection can appear in the rows. The server's end is the one whose
// local port is serverPort; with client 50000 and server 8080, the row from 50000 to 8080 is the
// client's and is passed over.
std::optional<uid_t> serverEndOwner(const std::vector<Row>& rows, uint16_t clientPort, uint16_t serverPort) {
    for (const auto& r : rows)
        if (r.state != listenState && r.state != synReceivedState && r.state != timeWaitState &&
            r.state != newSynReceivedState && r.localPort == serverPort && r.remotePort == clientPort &&
            reachesLoopback(r.localAddress))
            return r.uid;
    return std::nullopt;
}

std::optional<uid_t> serverEndOwner(uint16_t clientPort, uint16_t serverPort) {
    // The server may not have accepted the connection yet, and such states are passed over above.
    // Five tries with 2 ms after each give it at least 10 ms before the answer is nothing.
    for (int attempt = 0; attempt < 5; ++attempt) {
        auto rows = lookupConnection(serverPort, clientPort);
        // The tables are read only when the lookup itself failed; an empty but valid answer leads
        // to the next try.
        if (auto uid = serverEndOwner(rows ? *rows : currentRows(), clientPort, serverPort)) return uid;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::nullopt;
}

}  // namespace kestrune::LoopbackSocketOwner
