#pragma once
// The normalised events of an agent program running in a chat pane.
#include <optional>
#include <string>
#include <variant>

#include "Workspace/Cost.h"

namespace kestrune {

namespace agentevent {

struct Text {
    std::string text;  // never empty from the adapters; consecutive pieces continue one reply
    bool operator==(const Text&) const = default;
};
struct Thinking {
    std::string text;  // may be empty
    bool operator==(const Thinking&) const = default;
};
struct ToolStarted {
    std::string id;
    std::string name;     // display name, MCP server prefix removed
    std::string summary;  // one line, possibly empty
    std::string detail;   // the input as JSON text
    bool operator==(const ToolStarted&) const = default;
};
struct ToolFinished {
    std::string id;
    std::optional<bool> ok;  // absent when the format states no outcome
    std::string output;
    bool operator==(const ToolFinished&) const = default;
};
struct ApprovalRequested {
    std::string id;
    std::string tool;
    std::string detail;
    bool operator==(const ApprovalRequested&) const = default;
};
struct TurnEnded {
    std::optional<Cost> cost;
    std::optional<std::string> sessionID;
    bool operator==(const TurnEnded&) const = default;
};
struct Failed {
    std::string reason;
    bool operator==(const Failed&) const = default;
};

}  // namespace agentevent

using AgentEvent = std::variant<agentevent::Text, agentevent::Thinking, agentevent::ToolStarted, agentevent::ToolFinished,
                                agentevent::ApprovalRequested, agentevent::TurnEnded, agentevent::Failed>;

}  // namespace kestrune
