#include "Memory/LoopbackSocketOwner.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <thread>

namespace kestrune::LoopbackSocketOwner {

namespace {

constexpr int listenState = 0x0A;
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

std::optional<unsigned long> hexValue(std::string_view s, size_t maxDigits) {
    if (!isHex(s) || s.size() > maxDigits) return std::nullopt;
    return std::stoul(std::string(s), nullptr, 16);
}

// "ADDRESS:PORT" in hexadecimal.
bool readEndpoint(std::string_view text, std::string& address, uint16_t& port) {
    auto colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view a = text.substr(0, colon);
    if (!(a.size() == 8 || a.size() == 32) || !isHex(a)) return false;
    auto p = hexValue(text.substr(colon + 1), 4);
    if (!p) return false;
    address.clear();
    for (char c : a) address += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    port = static_cast<uint16_t>(*p);
    return true;
}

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
    std::string text;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[65536];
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

}  // namespace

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

Listener listener(const std::vector<Row>& rows, uint16_t port, uid_t self) {
    Listener found;
    for (const auto& r : rows) {
        if (r.state != listenState || r.localPort != port || !reachesLoopback(r.localAddress)) continue;
        found.listening = true;
        if (r.uid != self && !found.foreignUID) found.foreignUID = r.uid;
    }
    return found;
}

Listener listener(uint16_t port) { return listener(currentRows(), port, ::geteuid()); }

std::optional<uid_t> serverEndOwner(const std::vector<Row>& rows, uint16_t clientPort, uint16_t serverPort) {
    for (const auto& r : rows)
        if (r.state != listenState && r.localPort == serverPort && r.remotePort == clientPort &&
            reachesLoopback(r.localAddress))
            return r.uid;
    return std::nullopt;
}

std::optional<uid_t> serverEndOwner(uint16_t clientPort, uint16_t serverPort) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (auto uid = serverEndOwner(currentRows(), clientPort, serverPort)) return uid;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::nullopt;
}

}  // namespace kestrune::LoopbackSocketOwner
