#include "MCPServer.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include <unistd.h>
#include <nlohmann/json.hpp>

#include "Agents/HouseRules.h"
#include "Automation/AgentToolCatalog.h"
#include "Automation/AutomationClient.h"
#include "Automation/AutomationWire.h"
#include "Support/UnixSocket.h"
#include "KestruneVersion.h"

namespace kestrune::mcp {

namespace {

Json textContent(const std::string& text, bool isError) {
    return Json{{"content", Json::array({Json{{"type", "text"}, {"text", text}}})}, {"isError", isError}};
}

Json errorResult(const std::string& text) { return textContent(text, true); }

// The reply's members after "jsonrpc" and "id"; the id is written as the request had it.
Json result(Json value) { return Json{{"result", std::move(value)}}; }

Json errorResponse(int64_t code, const std::string& message) {
    return Json{{"error", Json{{"code", code}, {"message", message}}}};
}

// Nothing when the reply cannot be serialised.
std::optional<std::string> replyLine(std::string_view rawID, const Json& rest) {
    std::string members;
    try {
        members = rest.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception&) {
        return std::nullopt;
    }
    return "{\"jsonrpc\":\"2.0\",\"id\":" + std::string(rawID) + "," + members.substr(1);
}

// JSON whose numbers no double holds (1e400) is still JSON. With each such number read as null
// the line shows whether it was a request, and with which id, so that it can be answered.
std::optional<Json> parseWithHugeNumbersAsNull(std::string_view line) {
    std::string text;
    text.reserve(line.size());
    for (size_t i = 0; i < line.size();) {
        char c = line[i];
        if (c == '"') {
            size_t j = i + 1;
            while (j < line.size() && line[j] != '"') j += line[j] == '\\' ? 2 : 1;
            j = std::min(j + 1, line.size());
            text.append(line.substr(i, j - i));
            i = j;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            size_t j = i + 1;
            while (j < line.size() && std::strchr("0123456789+-.eE", line[j]) != nullptr) ++j;
            std::string number(line.substr(i, j - i));
            errno = 0;
            double value = std::strtod(number.c_str(), nullptr);
            bool huge = errno == ERANGE && std::isinf(value);
            text += huge ? "null" : number;
            i = j;
        } else {
            text.push_back(c);
            ++i;
        }
    }
    auto parsed = parseJSON(text);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

// Tools whose method takes the calling agent's pane; the model never supplies it.
bool takesCallerPane(const std::string& tool) {
    return tool == "kestrune_launch" || tool == "kestrune_create_browser_pane" || tool == "kestrune_plan_claim";
}

}  // namespace

MCPServer::MCPServer() : toolMethods_(AgentToolCatalog::methodMap()), toolDefinitions_(Json::array()) {
    for (auto& d : AgentToolCatalog::mcpDefinitions()) toolDefinitions_.push_back(std::move(d));
}

Json MCPServer::callTool(const std::string& name, Json arguments) const {
    auto method = toolMethods_.find(name);
    if (method == toolMethods_.end()) return errorResult("unknown tool: " + name);  // handleLine refuses these first

    if (takesCallerPane(name)) {
        // The pane that runs this agent is the caller, whatever the model passed.
        const char* pane = std::getenv("KESTRUNE_PANE_ID");
        if (pane && *pane) arguments["callerPaneID"] = pane;
    }

    Json request = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", method->second}, {"params", std::move(arguments)}};
    std::string line;
    try {
        line = request.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception&) {
        return errorResult("could not encode request");
    }

    std::string socketPath = AutomationWire::socketURL().string();
    auto reply = AutomationClient(socketPath, std::nullopt).rawCall(line);
    if (!reply) {
        if (reply.error().kind == AutomationClient::ClientError::Kind::socketUnavailable)
            return errorResult("Kestrune isn't reachable — is it running with automation enabled? (" + socketPath + ")");
        return errorResult("client error: " + std::string(reply.error().caseName()));
    }

    auto parsed = parseJSON(*reply);
    Json response = parsed && parsed->is_object() ? std::move(*parsed) : Json::object();
    if (auto e = response.find("error"); e != response.end() && e->is_object()) {
        auto message = e->find("message");
        return errorResult(message != e->end() && message->is_string() ? message->get<std::string>() : "error");
    }
    Json value = response.contains("result") ? response["result"] : Json::object();
    if (name == "kestrune_browser_screenshot" && value.is_object()) {
        if (auto png = value.find("pngBase64"); png != value.end() && png->is_string()) {
            return Json{{"content", Json::array({Json{{"type", "image"}, {"data", *png}, {"mimeType", "image/png"}}})},
                        {"isError", false}};
        }
    }
    std::string text;
    try {
        text = value.dump(2, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception&) {
        text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    return textContent(text, false);
}

std::optional<std::string> MCPServer::handleLine(std::string_view line) const {
    if (line.empty()) return std::nullopt;
    std::optional<Json> parsed;
    bool hugeNumber = false;
    if (auto strict = parseJSON(line)) {
        parsed = std::move(*strict);
    } else if (isBeyondLimits(strict.error())) {
        // Valid JSON past what any reader takes: a request with an id still hears why.
        auto rawID = rawTopLevelMember(line, "id");
        if (!rawID) return std::nullopt;
        return replyLine(*rawID, errorResponse(code(AutomationErrorCode::invalidRequest),
                                               "invalid request: " + strict.error().message.substr(16)));
    } else {
        // Text that is no UTF-8 (a stray byte, an unpaired surrogate) is read as U+FFFD, so the
        // request is still answered.
        std::string repaired = replacingInvalidUnicode(line);
        if (auto read = parseJSON(repaired)) parsed = std::move(*read);
        else if ((parsed = parseWithHugeNumbersAsNull(repaired))) hugeNumber = true;
    }
    // A line that is no JSON at all is answered, as JSON-RPC asks: its sender may be waiting.
    if (!parsed) return replyLine("null", errorResponse(code(AutomationErrorCode::parseError), "parse error"));
    if (parsed->is_array() && !hugeNumber) return handleBatch(*parsed);
    if (!parsed->is_object()) return std::nullopt;
    const Json& message = *parsed;
    // A request with an id is always answered: its client waits for the reply.
    auto idMember = message.find("id");
    std::string fallbackID = idMember == message.end() ? "null" : encodeJSON(*idMember);
    const std::string_view id = idMember == message.end() ? std::string_view(fallbackID)
                                                           : rawTopLevelMember(line, "id").value_or(fallbackID);
    auto methodMember = message.find("method");
    if (methodMember == message.end() || !methodMember->is_string()) {
        if (idMember == message.end()) return std::nullopt;
        return replyLine(id, errorResponse(code(AutomationErrorCode::invalidRequest), "invalid request: no method"));
    }
    const std::string method = methodMember->get<std::string>();

    if (method == "notifications/initialized" || method == "notifications/cancelled") return std::nullopt;
    if (idMember == message.end()) return std::nullopt;  // a notification: never answered
    if (hugeNumber)
        return replyLine(id, errorResponse(code(AutomationErrorCode::invalidRequest), "invalid request: number out of range"));
    Json params = Json::object();
    if (auto p = message.find("params"); p != message.end() && p->is_object()) params = *p;

    if (method == "initialize") {
        auto requested = params.find("protocolVersion");
        std::string version = mcpProtocolVersions[0];
        if (requested != params.end() && requested->is_string())
            for (const char* spoken : mcpProtocolVersions)
                if (*requested == spoken) version = spoken;
        return replyLine(id, result(Json{{"protocolVersion", version},
                               {"capabilities", Json{{"tools", Json::object()}}},
                               {"serverInfo", Json{{"name", "kestrune-mcp"}, {"version", KESTRUNE_VERSION}}},
                               {"instructions", HouseRules::text}}));
    }
    if (method == "ping") return replyLine(id, result(Json::object()));
    if (method == "tools/list") return replyLine(id, result(Json{{"tools", toolDefinitions_}}));
    if (method == "tools/call") {
        auto name = params.find("name");
        auto arguments = params.find("arguments");
        const std::string tool = name != params.end() && name->is_string() ? name->get<std::string>() : "";
        // A tool it does not have is a wrong request, not a tool that ran and failed.
        if (!toolMethods_.count(tool))
            return replyLine(id, errorResponse(code(AutomationErrorCode::invalidParams),
                                               tool.empty() ? "invalid params: no tool name" : "unknown tool: " + tool));
        return replyLine(id, result(callTool(tool, arguments != params.end() && arguments->is_object() ? *arguments
                                                                                                       : Json::object())));
    }
    return replyLine(id, errorResponse(code(AutomationErrorCode::methodNotFound), "method not found: " + method));
}

// A batch is answered as JSON-RPC asks: one array of the replies its requests get, each member
// that is no request object answered as invalid; an empty batch is one invalid request.
std::optional<std::string> MCPServer::handleBatch(const Json& batch) const {
    const auto invalid = [] {
        return replyLine("null", errorResponse(code(AutomationErrorCode::invalidRequest), "invalid request"));
    };
    if (batch.empty()) return invalid();
    std::string replies;
    for (const Json& member : batch) {
        std::optional<std::string> reply = member.is_object() ? handleLine(encodeJSON(member)) : invalid();
        if (!reply) continue;
        replies += replies.empty() ? "[" : ",";
        replies += *reply;
    }
    if (replies.empty()) return std::nullopt;  // notifications only
    return replies + "]";
}

int MCPServer::run() const {
    std::string line;
    while (std::getline(std::cin, line)) {
        auto reply = handleLine(line);
        if (!reply) continue;  // also a reply that cannot be serialised
        std::string bytes = std::move(*reply);
        bytes += '\n';
        // Nobody reads what it answers: serving on would only take the agent's requests unanswered.
        if (!unixsocket::writeAll(STDOUT_FILENO, bytes)) {
            std::fprintf(stderr, "kestrune-mcp: cannot write to standard output: %s\n", std::strerror(errno));
            return 1;
        }
    }
    return 0;
}

}  // namespace kestrune::mcp
