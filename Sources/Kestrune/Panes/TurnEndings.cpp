/*
 * Holds what is known of each pane's failed, interrupted or retrying turn and puts it into words.
 * Both stores are process-wide and keyed by pane ID, and a pane without an entry has nothing to
 * report. Endings are read through a locked find that returns a copy, while retries have no lock
 * and announce their changes by signal.
 */
#include "Panes/TurnEndings.h"

#include "Support/JSON.h"
#include "Support/Unicode.h"

namespace kestrune {

TurnEndings& TurnEndings::shared() {
    // Allocated once and never deleted, so a thread still reading during exit does not meet a
    // destroyed store.
    static auto* endings = new TurnEndings;
    return *endings;
}

std::string TurnEndings::describe(const TurnEnding& ending) {
    switch (ending.kind) {
    case TurnEnding::Kind::failed: return ending.text.empty() ? "failed" : "failed: " + ending.text;
    case TurnEnding::Kind::interrupted: return "interrupted";
    case TurnEnding::Kind::finished: break;
    }
    return "";
}

std::optional<std::string> TurnEndings::failureReason(const std::string& paneID) const {
    auto ending = find(paneID);
    if (!ending || ending->kind != TurnEnding::Kind::failed) return std::nullopt;
    // A failure without text still gets a reason, because nullopt means that the turn did not
    // fail.
    return ending->text.empty() ? std::string("the program reported a failed turn") : ending->text;
}

TurnRetries& TurnRetries::shared() {
    static auto* retries = new TurnRetries;
    return *retries;
}

// No retry removes the entry. Setting an equal retry or clearing an absent one returns early, so
// views hear only of real changes.
void TurnRetries::set(const std::string& paneID, std::optional<Retry> retry) {
    auto it = retries_.find(paneID);
    if (!retry) {
        if (it == retries_.end()) return;
        retries_.erase(it);
    } else {
        if (it != retries_.end() && it->second == *retry) return;
        retries_[paneID] = std::move(*retry);
    }
    // Emitted after the map is updated, so a slot that calls find sees the new state.
    Q_EMIT changed(QString::fromStdString(paneID));
}

std::optional<TurnRetries::Retry> TurnRetries::find(const std::string& paneID) const {
    auto it = retries_.find(paneID);
    if (it == retries_.end()) return std::nullopt;
    return it->second;
}

std::string TurnRetries::describe(const Retry& retry) {
    std::string out = "retrying";
    if (retry.attempt > 0) out += " (attempt " + std::to_string(retry.attempt) + ")";
    if (!retry.message.empty()) out += ": " + retry.message;
    return out;
}

std::optional<TurnRetries::Retry> TurnRetries::parseNote(const std::string& text) {
    auto json = parseJSON(unicode::repairedUTF8(text));
    if (!json || !json->is_object()) return std::nullopt;
    Retry retry;
    // A missing or non-string message stays empty, and the object still counts as a retry.
    if (auto m = json->find("message"); m != json->end() && m->is_string())
        retry.message = unicode::trimmed(m->get<std::string>());
    // Bounded: the note is the program's, and a row holds a line.
    if (unicode::graphemeCount(retry.message) > 300) retry.message = unicode::graphemePrefix(retry.message, 300) + "…";
    if (auto a = json->find("attempt"); a != json->end() && a->is_number_integer()) {
        // Checked as a long long before narrowing to int: 999999 is kept, while 1000000 and -1
        // become 0, which describe leaves out.
        const auto n = a->get<long long>();
        retry.attempt = n > 0 && n < 1000000 ? int(n) : 0;
    }
    return retry;
}

}  // namespace kestrune
