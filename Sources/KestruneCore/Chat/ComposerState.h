#pragma once
// The model behind a chat pane's composer: the draft, its mention pills and the queue of
// messages written while the agent was busy. Positions count user-perceived characters.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

enum class PillKind { file, pane, memory, image };

struct MentionPill {
    std::string id;
    PillKind kind = PillKind::file;
    std::string token;    // "@" and a name, as it stands in the draft
    std::string payload;  // path, pane id, memory value or image path
    bool operator==(const MentionPill&) const = default;
};

struct QueuedMessage {
    std::string id;  // a UUID
    std::string draft;
    std::vector<MentionPill> pills;
    bool operator==(const QueuedMessage&) const = default;
};

struct ComposerRange {
    size_t lower = 0;  // character positions, lower inclusive, upper exclusive
    size_t upper = 0;
    bool operator==(const ComposerRange&) const = default;
};

class ComposerState {
public:
    struct ActiveToken {
        enum class Kind { command, mention };
        Kind kind = Kind::command;
        std::string query;
        ComposerRange range;  // mention only: from the "@" to the cursor
        bool operator==(const ActiveToken&) const = default;
    };

    std::string draft;
    std::vector<MentionPill> pills;

    const std::vector<QueuedMessage>& queue() const { return queue_; }
    bool queueHeld() const { return queueHeld_; }

    std::optional<ActiveToken> activeToken(std::optional<size_t> cursor) const;
    void accept(const MentionPill& mention, ComposerRange replacing);
    void syncPills();
    void remove(const std::string& pillID);
    void enqueueCurrent();
    std::optional<QueuedMessage> nextToSend();
    void hold();
    void releaseHold();
    void unqueue(const std::string& id);
    std::string expandedPrompt(const std::function<std::optional<std::string>(const std::string&)>& paneScreen,
                               const std::function<std::optional<std::string>(const std::string&)>& memoryBody) const;

    // Character ranges of the token's mention occurrences in a text.
    static std::vector<ComposerRange> mentionOccurrences(std::string_view token, std::string_view text);

    bool operator==(const ComposerState&) const = default;

private:
    std::vector<QueuedMessage> queue_;
    bool queueHeld_ = false;
};

}  // namespace kestrune
