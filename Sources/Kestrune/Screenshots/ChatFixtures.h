#pragma once
// What the chat scenes are made of: scripted sessions, fixture conversations, the wait that lets
// a conversation take in its script, the composer's scratch workspace and the replayed streams.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Chat/AgentEvent.h"
#include "Chat/ChatPermissionMode.h"
#include "Chat/ChatTranscript.h"

namespace kestrune {

class ChatConversation;

namespace UIPolishScreenshot {

// The fixture project's paths and tool inputs.
std::string parserPath();
std::string testRun();

// A conversation over a scripted session: it plays `script` into `transcript` as the run loop turns.
std::unique_ptr<ChatConversation> fixtureConversation(const std::vector<AgentEvent>& script, bool supportsApprovals,
                                                      const std::string& paneID, ChatTranscript transcript,
                                                      ChatPermissionMode permissions = ChatPermissionMode::ask);
// Returns once the transcript no longer runs, or after 200 turns of at most 0.01 s.
void drain(ChatConversation& conversation);

std::vector<AgentEvent> raggedRowScript();
std::vector<AgentEvent> kimiScript();
std::vector<AgentEvent> paneChatScript();
ChatTranscript answeredTranscript();

// A private scratch folder holding the composer's small project and its seven native commands;
// removed (links not followed) when the object goes. Empty after a failure it has reported.
class ComposerWorkspace {
public:
    ComposerWorkspace();
    ~ComposerWorkspace();
    ComposerWorkspace(const ComposerWorkspace&) = delete;
    ComposerWorkspace& operator=(const ComposerWorkspace&) = delete;
    const std::filesystem::path& folder() const { return folder_; }
    explicit operator bool() const { return !folder_.empty(); }

private:
    std::filesystem::path folder_;
};

// The two recorded streams of the fixture folder replayed into one transcript; none (reported)
// when a file cannot be read.
std::optional<ChatTranscript> realChatTranscript();

}  // namespace UIPolishScreenshot
}  // namespace kestrune
