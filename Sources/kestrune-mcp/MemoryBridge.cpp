/*
 * Relays JSON-RPC messages, one per line, from standard input to the memory server over local
 * HTTP, and writes the answers to standard output. The read loop cuts the input into lines and
 * passes each to the line handler, which posts it and returns a reply or nothing. Failures on the
 * way become JSON-RPC errors for senders that expect an answer. Standard output carries only
 * replies, so diagnostics go to standard error.
 */
#include "MemoryBridge.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "Memory/MemoryServerConfig.h"
#include "Support/JSON.h"
#include "Support/UnixSocket.h"

namespace kestrune::mcp {

namespace {

constexpr int64_t parseError = -32700;
constexpr int64_t internalError = -32603;

// rawID is pasted in as it is, so it must already be JSON text, such as 7 or "a" with its quotes.
// The message is encoded, so quotes in it are escaped.
std::string errorLine(std::string_view rawID, int64_t code, const std::string& message) {
    Json error{{"code", code}, {"message", message}};
    return "{\"jsonrpc\":\"2.0\",\"id\":" + std::string(rawID) + ",\"error\":" + encodeJSON(error) + "}";
}

void complain(const std::string& line) { std::fprintf(stderr, "kestrune-mcp --memory: %s\n", line.c_str()); }

}  // namespace

std::optional<std::string> MemoryBridge::handleLine(std::string_view line) const {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos) return std::nullopt;
    auto parsed = parseJSON(line);
    if (!parsed) return errorLine("null", parseError, "the message is not valid JSON: " + parsed.error().message);
    // A notification (no id) is answered by nobody, also when it cannot be delivered.
    std::optional<std::string_view> rawID;
    if (parsed->is_object()) rawID = rawTopLevelMember(line, "id");
    const std::string id = rawID ? std::string(*rawID) : "null";
    // A batch array has no ID of its own, so its failure is reported under a null ID. An object
    // without an ID stays unanswered.
    const bool wantsReply = rawID.has_value() || !parsed->is_object();

    // Loaded for each message, so a configuration rewritten while the bridge runs applies from the
    // next line on.
    auto config = MemoryServerConfig::load(configFile_);
    if (!config) {
        const std::string why = "the memory server's configuration " + configFile_.string() +
                                " is missing or not valid; is Kestrune running?";
        complain(why);
        return wantsReply ? std::optional(errorLine(id, internalError, why)) : std::nullopt;
    }
    // The server end of the connection is checked before the token goes out (another user may
    // hold a port our server left); a refused connection gets no reply.
    auto reply = config->postEncoded("/mcp", std::string(line), requestTimeout);
    if (!reply) {
        const std::string why = "the memory server on 127.0.0.1:" + std::to_string(config->port) +
                                " did not answer, or that port is not held by this user's server";
        complain(why);
        return wantsReply ? std::optional(errorLine(id, internalError, why)) : std::nullopt;
    }
    if (reply->status == 202 || reply->body.empty()) return std::nullopt;
    // The server answers one line of JSON-RPC; anything else (a refused token) becomes an error.
    auto answer = parseJSON(reply->body);
    // The body is encoded anew, not passed on raw, because a line feed inside it would split the
    // reply. An object without "jsonrpc" falls through to the error below.
    if (answer && (answer->is_object() || answer->is_array()) &&
        (answer->is_array() || answer->contains("jsonrpc")))
        return encodeJSON(*answer);
    const std::string why = "the memory server answered HTTP " + std::to_string(reply->status);
    complain(why);
    return wantsReply ? std::optional(errorLine(id, internalError, why)) : std::nullopt;
}

int MemoryBridge::run() const {
    std::string buffer;
    bool skipping = false;  // inside a line past the limit
    char chunk[65536];
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        // A signal interrupted the read before any data came, so it is tried again; end of input
        // and other errors leave the loop.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        buffer.append(chunk, static_cast<size_t>(n));
        size_t start = 0;
        // One read can bring several lines and the start of another: from "a\nbc", "a" is handled
        // and "bc" waits for the next read.
        for (size_t end; (end = buffer.find('\n', start)) != std::string::npos; start = end + 1) {
            std::optional<std::string> reply;
            // This line feed ends the oversized line: its tail is dropped and the next line is
            // handled normally.
            if (skipping) {
                skipping = false;
            } else {
                reply = handleLine(std::string_view(buffer).substr(start, end - start));
            }
            if (!reply) continue;
            *reply += '\n';
            if (!unixsocket::writeAll(STDOUT_FILENO, *reply)) {
                complain(std::string("cannot write to standard output: ") + std::strerror(errno));
                return 1;
            }
        }
        // Done after the loop, since the views given to handleLine point into the buffer.
        buffer.erase(0, start);
        // Only the unfinished rest is measured here, which bounds the memory that a line without
        // an end can take.
        if (buffer.size() > maxLineBytes) {
            buffer.clear();
            // The same line can fill the buffer again, but it is reported once. Its ID was never
            // read, hence the null ID.
            if (!skipping) {
                skipping = true;
                std::string reply = errorLine("null", parseError, "a message longer than " +
                                                                      std::to_string(maxLineBytes >> 20) +
                                                                      " MB was skipped") + "\n";
                complain("skipped a message longer than " + std::to_string(maxLineBytes >> 20) + " MB");
                if (!unixsocket::writeAll(STDOUT_FILENO, reply)) return 1;
            }
        }
    }
    // A last line without a line feed is still handled, unless it is the tail of a skipped one.
    if (!buffer.empty() && !skipping)
        if (auto reply = handleLine(buffer)) {
            *reply += '\n';
            if (!unixsocket::writeAll(STDOUT_FILENO, *reply)) return 1;
        }
    return 0;
}

}  // namespace kestrune::mcp
