/*
 * Sends JSON-RPC requests to a server on the local machine as coroutines and takes the id of the
 * stored record out of the reply. Both store functions build a tools/call request and pass it to
 * post(), which does the one HTTP exchange and hands back status and body. They differ in
 * time-out, accepted statuses and reader: storeRun() uses WorkflowRunner::parseMemoryID(),
 * storeChunk() the stricter parseChunkMemoryID(). A failure at any step comes out as nullopt, so a
 * caller cannot tell a refused connection from a reply without an id.
 */
#include "WorkflowEngine/WorkflowMemoryExchange.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <qcoro/qcoronetworkreply.h>

#include <nlohmann/json.hpp>

#include "Support/Unicode.h"
#include "WorkflowEngine/WorkflowRunner.h"

namespace kestrune::WorkflowMemoryExchange {

namespace {

// One manager serves all requests. It is made at first use and never deleted, so no destructor of
// it runs at exit. It belongs to the thread of the first caller, and later requests must come from
// that same thread.
QNetworkAccessManager& network() {
    static auto* manager = new QNetworkAccessManager;
    return *manager;
}

// Takes decoded characters, not bytes: 0x85 is a line break as a character, but as a byte it is
// also the second half of "Å" (C3 85).
bool isLineBreak(char32_t c) {
    return c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
}

std::string stripSpacesAndTabs(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

Json storeRequest(int id, const std::string& type, const std::string& title, const std::string& body,
                  const std::string& project, const std::string& agent) {
    return Json{{"jsonrpc", "2.0"},
                {"id", id},
                {"method", "tools/call"},
                {"params",
                 {{"name", "memory_store"},
                  {"arguments",
                   {{"type", type}, {"title", title}, {"body", body}, {"project", project}, {"agent", agent}, {"force", true}}}}}};
}

}  // namespace

// The arguments are taken by value because the coroutine outlives the call: its frame keeps the
// copies across the wait, where references could dangle.
QCoro::Task<std::optional<Reply>> post(MemoryServerConfig config, Json request, std::chrono::milliseconds timeout,
                                       std::optional<std::string> agentHeader) {
    if (config.port < 1 || config.port > 65535) co_return std::nullopt;
    QUrl url(QString("http://127.0.0.1:%1/mcp").arg(config.port));
    if (!url.isValid()) co_return std::nullopt;
    QNetworkRequest req(url);
    req.setRawHeader("Authorization", QByteArray::fromStdString("Bearer " + config.token));
    req.setRawHeader("Content-Type", "application/json");
    req.setRawHeader("Accept", "application/json, text/event-stream");
    if (agentHeader) req.setRawHeader("X-Kestrune-Agent", QByteArray::fromStdString(*agentHeader));
    req.setTransferTimeout(int(timeout.count()));
    QNetworkReply* reply = network().post(req, QByteArray::fromStdString(request.dump()));
    co_await reply;
    // The reply is the caller's to free. deleteLater() rather than delete, since the coroutine may
    // be resumed from inside the reply's own finished signal; the body can still be read below.
    reply->deleteLater();
    // Qt reports a 404 or 500 as an error too, but those carry a status code and are returned as a
    // Reply. Just an error without a status, such as a refused connection, ends here.
    if (reply->error() != QNetworkReply::NoError &&
        reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isNull())
        co_return std::nullopt;
    QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) co_return std::nullopt;
    co_return Reply{status.toInt(), reply->readAll().toStdString()};
}

QCoro::Task<std::optional<std::string>> storeRun(MemoryServerConfig config, std::string project, std::string title,
                                                 std::string body) {
    constexpr std::chrono::milliseconds timeout{3000};
    Json initialize{{"jsonrpc", "2.0"},
                    {"id", 1},
                    {"method", "initialize"},
                    {"params",
                     {{"protocolVersion", "2024-11-05"},
                      {"capabilities", Json::object()},
                      {"clientInfo", {{"name", "kestrune-workflow-runner"}, {"version", "1"}}}}}};
    auto first = post(config, initialize, timeout, std::nullopt);
    // Awaited for the order alone: its result is not looked at, and the store request goes out
    // even when this one failed. Together the two may take about 6 s.
    co_await first;
    auto second = post(config, storeRequest(2, "run", title, body, project, "kestrune-workflow"), timeout, std::nullopt);
    std::optional<Reply> reply = co_await second;
    if (!reply || reply->status < 200 || reply->status > 299 || !unicode::isValidUTF8(reply->body)) co_return std::nullopt;
    co_return WorkflowRunner::parseMemoryID(reply->body);
}

QCoro::Task<std::optional<std::string>> storeChunk(MemoryServerConfig config, std::string title, std::string body,
                                                   std::string project) {
    auto call = post(config, storeRequest(1, "knowledge", title, body, project, "kestrune"),
                     std::chrono::milliseconds(15000), std::string("kestrune"));
    std::optional<Reply> reply = co_await call;
    if (!reply || reply->status != 200 || !unicode::isValidUTF8(reply->body)) co_return std::nullopt;
    co_return parseChunkMemoryID(reply->body);
}

std::optional<std::string> parseChunkMemoryID(const std::string& replyIn) {
    std::string text = replyIn;
    if (text.find("data:") != std::string::npos) {
        std::string joinedData, current;
        // Ends one line: a "data:" line adds its payload, another is dropped. Payloads are joined
        // with nothing between, so "data: {"a":" followed by "data: 1}" gives {"a":1}.
        auto flush = [&] {
            std::string line = stripSpacesAndTabs(current);
            current.clear();
            if (line.rfind("data:", 0) == 0) joinedData += stripSpacesAndTabs(line.substr(5));
        };
        size_t i = 0;
        while (i < text.size()) {
            auto scalar = unicode::decodeScalar(text, i);
            // A byte that does not decode counts as one byte of text, so the loop moves on in any
            // case.
            size_t length = scalar ? scalar->length : 1;
            if (scalar && isLineBreak(scalar->scalar)) flush();
            else current.append(text, i, length);
            i += length;
        }
        flush();
        text = joinedData;
    }
    auto parsed = parseJSON(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    auto result = parsed->find("result");
    if (result == parsed->end() || !result->is_object()) return std::nullopt;
    auto content = result->find("content");
    if (content == result->end() || !content->is_array() || content->empty()) return std::nullopt;
    // One element that is not an object rejects the whole reply, even when the first element would
    // do.
    for (const auto& element : *content)
        if (!element.is_object()) return std::nullopt;
    auto textField = content->front().find("text");
    if (textField == content->front().end() || !textField->is_string()) return std::nullopt;
    // The text field is itself a JSON document held in a string: {"id":"m1"} in it yields m1,
    // while a numeric id is refused.
    auto inner = parseJSON(textField->get<std::string>());
    if (!inner || !inner->is_object()) return std::nullopt;
    auto id = inner->find("id");
    if (id == inner->end() || !id->is_string()) return std::nullopt;
    return id->get<std::string>();
}

}  // namespace kestrune::WorkflowMemoryExchange
