#pragma once
// What a chat pane shows: the user's turns, the agent's text and thinking, tool calls, approval
// requests, failures and notices, folded from the agent's events.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Agents/AgentApprovalDecision.h"
#include "Agents/ApprovalBroker.h"
#include "Chat/AgentEvent.h"

namespace kestrune {

class ChatTranscript {
public:
    struct ToolRow {
        enum class Affordance { running, succeeded, failed, unknown, abandoned };

        std::string id;
        std::string name;
        std::string summary;
        std::string detail;
        bool finished = false;
        std::optional<bool> ok;
        std::string output;
        bool abandoned = false;

        Affordance affordance() const;
        // The detail as indented JSON with sorted keys when it holds an object or array.
        std::string prettyDetail() const;
        bool operator==(const ToolRow&) const = default;
    };
    static std::optional<std::string> glyph(ToolRow::Affordance affordance);

    struct ApprovalRow {
        std::string id;
        std::string tool;
        std::string detail;
        std::optional<AgentApprovalDecision> decision;
        bool expired = false;
        // Answered by someone else (another pane view, the hook's own client) before this one.
        bool answeredElsewhere = false;
        bool operator==(const ApprovalRow&) const = default;
    };

    struct User { std::string text; bool operator==(const User&) const = default; };
    struct Text { std::string text; bool operator==(const Text&) const = default; };
    struct Thinking { std::string text; bool operator==(const Thinking&) const = default; };
    struct Failure { std::string reason; bool operator==(const Failure&) const = default; };
    struct Notice { std::string text; bool operator==(const Notice&) const = default; };
    using Row = std::variant<User, Text, Thinking, ToolRow, ApprovalRow, Failure, Notice>;

    const std::vector<Row>& rows() const { return rows_; }
    // Rows kept from an earlier run: no turn runs, and what was still open then never finished.
    static ChatTranscript restored(std::vector<Row> rows);
    bool running() const { return running_; }

    void send(const std::string& text);
    void note(const std::string& text);
    void apply(const AgentEvent& event);
    // Adds rows for this pane's open requests and expires unanswered rows the broker no longer holds.
    void sync(const std::vector<ApprovalBroker::Pending>& pending, const std::string& paneID);
    void decide(const std::string& id, AgentApprovalDecision decision);
    void expire(const std::string& id);
    // The request was answered with `decision` by someone else: shown as such, never as denied.
    void markAnsweredElsewhere(const std::string& id, AgentApprovalDecision decision);

    bool operator==(const ChatTranscript&) const = default;

private:
    void append(const std::string& piece, bool toText);
    bool hasApproval(const std::string& id) const;
    ApprovalRow* firstApproval(const std::string& id);
    void endTurn();

    std::vector<Row> rows_;
    bool running_ = false;
};

}  // namespace kestrune
