#pragma once
// The engine's side of the memory server's MCP endpoint: one JSON-RPC request per HTTP POST to
// 127.0.0.1/mcp with the bearer token, no session kept between requests. Asynchronous on the
// GUI thread's event loop.
#include <chrono>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "Memory/MemoryServerConfig.h"
#include "Support/JSON.h"

namespace kestrune::WorkflowMemoryExchange {

struct Reply {
    int status = 0;
    std::string body;
};

// Nothing on a transport error, a time-out or a reply that is not HTTP.
QCoro::Task<std::optional<Reply>> post(MemoryServerConfig config, Json request, std::chrono::milliseconds timeout,
                                       std::optional<std::string> agentHeader);

// A run summary: an initialize request, then memory_store of type "run"; 3 s per request.
QCoro::Task<std::optional<std::string>> storeRun(MemoryServerConfig config, std::string project, std::string title,
                                                 std::string body);
// One knowledge chunk: memory_store alone, 15 s, counted only on status 200.
QCoro::Task<std::optional<std::string>> storeChunk(MemoryServerConfig config, std::string title, std::string body,
                                                   std::string project);
// The strict reader of the indexer: event-stream data lines joined, then result.content[0].text.id.
std::optional<std::string> parseChunkMemoryID(const std::string& reply);

}  // namespace kestrune::WorkflowMemoryExchange
