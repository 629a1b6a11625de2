/*
 * Builds the rows of a chat pane from user input, agent events and the broker's pending approvals.
 * send() starts a turn, apply() grows the rows as events arrive, and endTurn() closes whatever is
 * still open when the turn ends or fails. Approvals can arrive both through apply() and through
 * sync(), so both check the id before adding a row. All of these work on the same row list and
 * running flag.
 */
#include "Chat/ChatTranscript.h"

#include <algorithm>
#include <set>
#include <nlohmann/json.hpp>

#include "Chat/StreamJSON.h"

namespace kestrune {

namespace ev = agentevent;

// The finished flag is tested first, so a tool row that was abandoned but later got its result
// shows that result. A finished row without an ok value is unknown, not failed.
ChatTranscript::ToolRow::Affordance ChatTranscript::ToolRow::affordance() const {
    if (!finished) return abandoned ? Affordance::abandoned : Affordance::running;
    if (!ok) return Affordance::unknown;
    return *ok ? Affordance::succeeded : Affordance::failed;
}

// Text that is not a JSON object or list is returned unchanged, as is text for which formatting
// yields nothing.
std::string ChatTranscript::ToolRow::prettyDetail() const {
    auto parsed = parseJSON(detail);
    if (!parsed || !(parsed->is_object() || parsed->is_array())) return detail;
    std::string pretty = streamjson::prettySorted(*parsed);
    return pretty.empty() ? detail : pretty;
}

std::optional<std::string> ChatTranscript::glyph(ToolRow::Affordance affordance) {
    switch (affordance) {
    case ToolRow::Affordance::running: return "circle.dotted";
    case ToolRow::Affordance::succeeded: return "checkmark.circle.fill";
    case ToolRow::Affordance::failed: return "xmark.octagon.fill";
    // Unknown and abandoned rows have no glyph, so callers must handle the empty case.
    default: return std::nullopt;
    }
}

void ChatTranscript::send(const std::string& text) {
    rows_.push_back(User{text});
    running_ = true;
}

void ChatTranscript::note(const std::string& text) { rows_.push_back(Notice{text}); }

// Streamed pieces join the last row only if it is of the same kind: "Hel" and "lo" make one Text
// row, but a tool or thinking row between them starts a new one.
void ChatTranscript::append(const std::string& piece, bool toText) {
    if (!rows_.empty()) {
        if (toText) {
            if (auto* last = std::get_if<Text>(&rows_.back())) {
                last->text += piece;
                return;
            }
        } else if (auto* last = std::get_if<Thinking>(&rows_.back())) {
            last->text += piece;
            return;
        }
    }
    if (toText)
        rows_.push_back(Text{piece});
    else
        rows_.push_back(Thinking{piece});
}

// Counts decided and expired rows too, so an id that has had a row does not get a second one.
bool ChatTranscript::hasApproval(const std::string& id) const {
    return std::any_of(rows_.begin(), rows_.end(), [&](const Row& r) {
        const auto* a = std::get_if<ApprovalRow>(&r);
        return a && a->id == id;
    });
}

// The pointer leads into rows_ and must not be kept across an append, which may move the rows.
ChatTranscript::ApprovalRow* ChatTranscript::firstApproval(const std::string& id) {
    for (auto& r : rows_)
        if (auto* a = std::get_if<ApprovalRow>(&r); a && a->id == id) return a;
    return nullptr;
}

// A restored transcript has no live turn behind it, so tools and approvals saved while open are
// closed at once.
ChatTranscript ChatTranscript::restored(std::vector<Row> rows) {
    ChatTranscript t;
    t.rows_ = std::move(rows);
    t.endTurn();
    return t;
}

// Touches only open rows: finished tools and decided approvals keep their state.
void ChatTranscript::endTurn() {
    running_ = false;
    for (auto& r : rows_) {
        if (auto* t = std::get_if<ToolRow>(&r); t && !t->finished && !t->abandoned) t->abandoned = true;
        if (auto* a = std::get_if<ApprovalRow>(&r); a && !a->decision && !a->expired) a->expired = true;
    }
}

void ChatTranscript::apply(const AgentEvent& event) {
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, ev::Text>) {
                if (!e.text.empty()) append(e.text, true);
            } else if constexpr (std::is_same_v<E, ev::Thinking>) {
                if (!e.text.empty()) append(e.text, false);
            } else if constexpr (std::is_same_v<E, ev::ToolStarted>) {
                rows_.push_back(ToolRow{e.id, e.name, e.summary, e.detail, false, std::nullopt, "", false});
            } else if constexpr (std::is_same_v<E, ev::ToolFinished>) {
                // Searches from the newest row back and skips finished ones, so if an id is reused
                // the result goes to its latest open call. A result without a matching row is
                // ignored.
                for (auto it = rows_.rbegin(); it != rows_.rend(); ++it) {
                    auto* t = std::get_if<ToolRow>(&*it);
                    if (!t || t->id != e.id || t->finished) continue;
                    t->finished = true;
                    t->ok = e.ok;
                    t->output = e.output;
                    break;
                }
            } else if constexpr (std::is_same_v<E, ev::ApprovalRequested>) {
                if (!hasApproval(e.id)) rows_.push_back(ApprovalRow{e.id, e.tool, e.detail, std::nullopt, false, false});
            } else if constexpr (std::is_same_v<E, ev::TurnEnded>) {
                endTurn();
            } else if constexpr (std::is_same_v<E, ev::Failed>) {
                // The failure row goes in before the turn closes, and any open tools and approvals
                // are then closed as at a normal end.
                rows_.push_back(Failure{e.reason});
                endTurn();
            }
        },
        event);
}

void ChatTranscript::sync(const std::vector<ApprovalBroker::Pending>& pending, const std::string& paneID) {
    std::vector<ApprovalBroker::Pending> mine;
    for (const auto& p : pending)
        if (p.paneID == paneID) mine.push_back(p);
    // Sorting by id makes the order of new rows independent of the order in which the broker lists
    // them.
    std::sort(mine.begin(), mine.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    std::set<std::string> open;
    for (const auto& p : mine) {
        open.insert(p.id);
        if (!hasApproval(p.id)) rows_.push_back(ApprovalRow{p.id, p.tool, p.detail, std::nullopt, false, false});
    }
    // An undecided row whose request is no longer pending can't be answered here any more. If a
    // and b are pending and an undecided row c exists, c expires; a decided row stays as it is.
    for (auto& r : rows_)
        if (auto* a = std::get_if<ApprovalRow>(&r); a && !a->decision && !a->expired && !open.count(a->id)) a->expired = true;
}

void ChatTranscript::decide(const std::string& id, AgentApprovalDecision decision) {
    ApprovalRow* a = firstApproval(id);
    // An unknown or expired approval is left alone, so a late click can't revive it.
    if (!a || a->expired) return;
    a->decision = decision;
}

// Withdraws even a decision already recorded, so the row no longer shows an answer.
void ChatTranscript::expire(const std::string& id) {
    ApprovalRow* a = firstApproval(id);
    if (!a) return;
    a->decision.reset();
    a->expired = true;
    a->answeredElsewhere = false;
}

void ChatTranscript::markAnsweredElsewhere(const std::string& id, AgentApprovalDecision decision) {
    ApprovalRow* a = firstApproval(id);
    if (!a) return;
    a->decision = decision;
    // Unlike decide(), this overrides expiry, because sync() may have expired the row already when
    // the request left the pending list.
    a->expired = false;
    a->answeredElsewhere = true;
}

}  // namespace kestrune
