#pragma once
// Who owns a TCP socket on this machine: asked of the kernel's socket lookup (sock_diag), which
// finds one connection by its addresses, or read from its socket tables (/proc/net/tcp and
// /proc/net/tcp6) where the lookup is not available. The memory server's token goes only to a
// listener of this user: another local user can bind the configured port while our server is down.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::LoopbackSocketOwner {

// One row of a socket table. Addresses are kept as the table writes them (hexadecimal words in
// the kernel's byte order): only compared, never shown.
struct Row {
    std::string localAddress;
    uint16_t localPort = 0;
    std::string remoteAddress;
    uint16_t remotePort = 0;
    int state = 0;  // 0x0A: listening
    uid_t uid = 0;
    bool operator==(const Row&) const = default;
};
// The rows of one table's text; lines that do not read are skipped.
std::vector<Row> parse(std::string_view table);
// Both tables of this machine, as they stand now. Reading them walks every connection of the
// machine (milliseconds on a large one); the lookups below do not.
std::vector<Row> currentRows();

// The kernel's lookup: whether this kernel answers it (once per process), this machine's
// listeners on `port`, and the socket at 127.0.0.1:<localPort> connected to
// 127.0.0.1:<remotePort>. Nothing where the lookup is not available.
bool lookupAvailable();
std::optional<std::vector<Row>> lookupListeners(uint16_t port);
std::optional<std::vector<Row>> lookupConnection(uint16_t localPort, uint16_t remotePort);

// What listens where a connection to 127.0.0.1:<port> arrives.
struct Listener {
    bool listening = false;
    // Set when a listener of another user is among them.
    std::optional<uid_t> foreignUID;
    bool ours() const { return listening && !foreignUID; }
};
Listener listener(const std::vector<Row>& rows, uint16_t port, uid_t self);
// From the lookup where there is one, else from the tables.
Listener listener(uint16_t port);

// The owner of the server's end of this process's connection from 127.0.0.1:<clientPort> to
// 127.0.0.1:<serverPort>; none when the table has no such row.
std::optional<uid_t> serverEndOwner(const std::vector<Row>& rows, uint16_t clientPort, uint16_t serverPort);
// The same from the lookup where there is one, else from the current tables; a connection the
// kernel has not listed yet is looked for a few more times within a few milliseconds.
std::optional<uid_t> serverEndOwner(uint16_t clientPort, uint16_t serverPort);

}  // namespace kestrune::LoopbackSocketOwner
