#pragma once
// Blocking JSON-RPC client over a Unix-domain socket: one connection per call, one request line
// out, one response line back.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Automation/AutomationWire.h"
#include "Support/JSON.h"
#include "Support/Result.h"

namespace kestrune {

class AutomationClient {
public:
    struct ClientError {
        enum class Kind { rpc, socketUnavailable, io, decode };
        Kind kind = Kind::io;
        int64_t code = 0;     // rpc only
        std::string message;  // rpc only: the server's text
        static ClientError rpc(int64_t code, std::string message) { return {Kind::rpc, code, std::move(message)}; }
        static ClientError socketUnavailable() { return {Kind::socketUnavailable, 0, {}}; }
        static ClientError io() { return {Kind::io, 0, {}}; }
        static ClientError decode() { return {Kind::decode, 0, {}}; }
        bool operator==(const ClientError&) const = default;
        // The case name; for rpc: rpc(code: -32004, message: "no such pane: x").
        std::string describe() const;
        // "rpc", "socketUnavailable", "io" or "decode".
        std::string_view caseName() const;
    };

    // A reply line longer than this is refused rather than buffered without end.
    static constexpr size_t maxLineBytes = size_t(64) << 20;

    std::string socketPath;
    std::optional<int32_t> timeout;  // whole seconds per send and receive; none, 0 or less: no limit

    AutomationClient(std::string socketPath, std::optional<int32_t> timeout)
        : socketPath(std::move(socketPath)), timeout(timeout) {}

    template <class R, class P>
    Result<R, ClientError> call(std::string_view method, const P& params) const {
        return decodeReply<R>(rawCall(requestLine(method, params)));
    }

    template <class P>
    static std::string requestLine(std::string_view method, const P& params) {
        return encodeJSON(toJSON(RPCRequest<P>(1, std::string(method), params)));
    }
    // A response line read as result R: the server's error, or a line that is no such response.
    template <class R>
    static Result<R, ClientError> decodeReply(const Result<std::string, ClientError>& line) {
        if (!line) return unexpected(line.error());
        auto response = decodeJSON<RPCResponse<R>>(std::string_view(*line));
        if (!response) return unexpected(ClientError::decode());
        if (response->error) return unexpected(ClientError::rpc(response->error->code, response->error->message));
        if (!response->result) return unexpected(ClientError::decode());
        return std::move(*response->result);
    }

    // One method of the automation table, typed by its records:
    //   call<AutomationMethod::closePane>(ClosePaneParams{paneID}) -> Result<OKResult, ClientError>.
    // Callers include Automation/AutomationMethodRecords.h.
    template <AutomationMethod M>
    Result<typename MethodRecords<M>::Result, ClientError> call(const typename MethodRecords<M>::Params& params) const {
        return call<typename MethodRecords<M>::Result>(MethodRecords<M>::name, params);
    }

    // The request without its line feed in; the response line without its line feed out.
    Result<std::string, ClientError> rawCall(std::string_view request) const;

    // A connected socket with this client's time limits set; the caller closes it.
    Result<int, ClientError> connect() const;
};

}  // namespace kestrune
