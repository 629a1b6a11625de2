/*
 * Turns what a pane keeps of its chat into a JSON document and back again. Writing maps each
 * transcript row to an object whose single key names its kind; reading reverses that and turns
 * down the whole document when one row does not parse. Keeping, loading and forgetting all resolve
 * the pane id to a path first and do nothing without one. No state is held here, so the caller
 * decides when a pane is read, written or removed.
 */
#include "ChatPanes/ChatPaneKeep.h"

#include <nlohmann/json.hpp>

#include "Panes/EndedScreenStore.h"
#include "Support/AppPaths.h"
#include "Support/Log.h"
#include "Support/PrivateDocument.h"

namespace kestrune::ChatPaneKeep {

namespace fs = std::filesystem;

namespace {

constexpr const char* keepComponent = "ChatPaneKeep";
// Written into each document and passed to the read in load, so both sides go by the same number.
constexpr int keepFormat = 1;

using Row = ChatTranscript::Row;

// The key chosen here is what rowFrom tells rows apart by, so a key must change in both places.
// The last branch takes whatever kind is left over, which is the approval row.
Json rowJSON(const Row& row) {
    return std::visit(
        [](const auto& r) -> Json {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, ChatTranscript::User>) return {{"user", r.text}};
            else if constexpr (std::is_same_v<R, ChatTranscript::Text>) return {{"text", r.text}};
            else if constexpr (std::is_same_v<R, ChatTranscript::Thinking>) return {{"thinking", r.text}};
            else if constexpr (std::is_same_v<R, ChatTranscript::Failure>) return {{"failure", r.reason}};
            else if constexpr (std::is_same_v<R, ChatTranscript::Notice>) return {{"notice", r.text}};
            else if constexpr (std::is_same_v<R, ChatTranscript::ToolRow>)
                return {{"tool",
                         {{"id", r.id}, {"name", r.name}, {"summary", r.summary}, {"detail", r.detail},
                          {"finished", r.finished}, {"ok", r.ok ? Json(*r.ok) : Json(nullptr)}, {"output", r.output},
                          {"abandoned", r.abandoned}}}};
            else
                return {{"approval",
                         {{"id", r.id}, {"tool", r.tool}, {"detail", r.detail},
                          {"decision", r.decision ? toJSON(*r.decision) : Json(nullptr)}, {"expired", r.expired},
                          {"answeredElsewhere", r.answeredElsewhere}}}};
        },
        row);
}

// A missing key, a value of another type and a j that is no object all give none, so callers need
// no checks of their own.
std::optional<std::string> str(const Json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Anything but a stored true reads as false, a missing key included.
bool flag(const Json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_boolean() && it->get<bool>();
}

std::optional<Row> rowFrom(const Json& j) {
    // Exactly one key is allowed: {"user": "a", "text": "b"} is turned down instead of being taken
    // for a user row by the order of the checks below.
    if (!j.is_object() || j.size() != 1) return std::nullopt;
    if (auto t = str(j, "user")) return ChatTranscript::User{*t};
    if (auto t = str(j, "text")) return ChatTranscript::Text{*t};
    if (auto t = str(j, "thinking")) return ChatTranscript::Thinking{*t};
    if (auto t = str(j, "failure")) return ChatTranscript::Failure{*t};
    if (auto t = str(j, "notice")) return ChatTranscript::Notice{*t};
    if (auto it = j.find("tool"); it != j.end() && it->is_object()) {
        const Json& t = *it;
        auto id = str(t, "id"), name = str(t, "name");
        // A tool row needs its id and name; the other fields fall back to empty or false.
        if (!id || !name) return std::nullopt;
        ChatTranscript::ToolRow row;
        row.id = *id;
        row.name = *name;
        row.summary = str(t, "summary").value_or("");
        row.detail = str(t, "detail").value_or("");
        row.output = str(t, "output").value_or("");
        row.finished = flag(t, "finished");
        row.abandoned = flag(t, "abandoned");
        // ok has three states. A row without a result is written as null, which is not a boolean,
        // so row.ok is left untouched and does not turn into a failure.
        if (auto ok = t.find("ok"); ok != t.end() && ok->is_boolean()) row.ok = ok->get<bool>();
        return row;
    }
    if (auto it = j.find("approval"); it != j.end() && it->is_object()) {
        const Json& a = *it;
        auto id = str(a, "id"), tool = str(a, "tool");
        if (!id || !tool) return std::nullopt;
        ChatTranscript::ApprovalRow row;
        row.id = *id;
        row.tool = *tool;
        row.detail = str(a, "detail").value_or("");
        row.expired = flag(a, "expired");
        row.answeredElsewhere = flag(a, "answeredElsewhere");
        // Null stands for a request without a decision. A decision that is present but does not
        // parse rejects the row, and through load the whole document.
        if (auto d = a.find("decision"); d != a.end() && !d->is_null()) {
            AgentApprovalDecision decision;
            if (!fromJSON(*d, decision, JsonPath())) return std::nullopt;
            row.decision = decision;
        }
        return row;
    }
    return std::nullopt;
}

}  // namespace

fs::path defaultFolder() { return AppPaths::instanceRoot() / "chat-panes"; }

std::optional<fs::path> fileOf(const fs::path& folder, const std::string& paneID) {
    return EndedScreenStore::fileOf(folder, paneID);
}

void keep(const fs::path& folder, const std::string& paneID, const Kept& kept) {
    auto file = fileOf(folder, paneID);
    if (!file) return;
    const auto& rows = kept.transcript.rows();
    Json list = Json::array();
    // The size is compared before subtracting because size_t cannot go below zero. With 1200 rows
    // the loop starts at 200 and keeps the last 1000; with 300 it starts at 0.
    for (size_t i = rows.size() > keptRows ? rows.size() - keptRows : 0; i < rows.size(); ++i)
        list.push_back(rowJSON(rows[i]));
    // Unset values are written as null, which load skips by checking each value's type.
    Json doc = {{"version", keepFormat},
                {"chat", kept.chat ? Json(*kept.chat) : Json(nullptr)},
                {"permissions", kept.permissions ? Json(std::string(chatpermission::rawValue(*kept.permissions)))
                                                 : Json(nullptr)},
                {"sessionID", kept.sessionID ? Json(*kept.sessionID) : Json(nullptr)},
                {"cwd", kept.cwd},
                {"rows", std::move(list)}};
    // Rows hold the agent's output: invalid UTF-8 is replaced, never a reason to lose the rest.
    auto written = privatedocument::write(folder, *file, doc);
    if (!written) log::error(keepComponent, "the chat of pane " + paneID + " was not kept: " + written.error().message);
}

std::optional<Kept> load(const fs::path& folder, const std::string& paneID) {
    auto file = fileOf(folder, paneID);
    if (!file) return std::nullopt;
    auto read = privatedocument::read(*file, keepFormat);
    if (!read) return std::nullopt;
    const Json& doc = *read;
    auto bad = [&] {
        log::error(keepComponent, "ignored " + file->string() + ": not a kept chat");
        return std::nullopt;
    };
    if (doc.is_null()) return bad();
    Kept kept;
    if (auto c = doc.find("chat"); c != doc.end() && c->is_boolean()) kept.chat = c->get<bool>();
    if (auto p = str(doc, "permissions")) kept.permissions = chatpermission::fromRawValue(*p);
    // An empty session id counts as none, so ChatPaneStore does not try to carry on a session
    // without a name.
    if (auto s = str(doc, "sessionID"); s && !s->empty()) kept.sessionID = s;
    kept.cwd = str(doc, "cwd").value_or("");
    auto rows = doc.find("rows");
    if (rows == doc.end() || !rows->is_array()) return bad();
    std::vector<Row> out;
    for (const auto& r : *rows) {
        auto row = rowFrom(r);
        // One unreadable row gives up the whole chat, so a transcript with gaps is never shown as
        // complete.
        if (!row) return bad();
        out.push_back(std::move(*row));
    }
    kept.transcript = ChatTranscript::restored(std::move(out));
    return kept;
}

void forget(const fs::path& folder, const std::string& paneID) {
    if (auto file = fileOf(folder, paneID)) privatedocument::remove(*file);
}

}  // namespace kestrune::ChatPaneKeep
