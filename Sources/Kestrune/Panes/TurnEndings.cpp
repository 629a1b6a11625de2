#include "Panes/TurnEndings.h"

namespace kestrune {

TurnEndings& TurnEndings::shared() {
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
    return ending->text.empty() ? std::string("the program reported a failed turn") : ending->text;
}

}  // namespace kestrune
