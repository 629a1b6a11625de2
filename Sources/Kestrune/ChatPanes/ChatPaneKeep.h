#pragma once
// What a chat pane keeps across restarts: whether the user showed it as a chat, its permission
// mode, the agent's own session id (so the next message carries the conversation on) and the
// transcript's rows. One file per pane in the instance root, removed when the pane closes.
// GUI thread.
#include <filesystem>
#include <optional>
#include <string>

#include "Chat/ChatPermissionMode.h"
#include "Chat/ChatTranscript.h"

namespace kestrune::ChatPaneKeep {

struct Kept {
    std::optional<bool> chat;
    std::optional<ChatPermissionMode> permissions;
    std::optional<std::string> sessionID;
    std::string cwd;  // the folder the session id belongs to
    ChatTranscript transcript;
};

// Rows kept per pane, the newest.
inline constexpr size_t keptRows = 1000;

// The instance root's "chat-panes".
std::filesystem::path defaultFolder();
// `folder`/<pane id>.json; none for an id that is not a plain file name.
std::optional<std::filesystem::path> fileOf(const std::filesystem::path& folder, const std::string& paneID);

void keep(const std::filesystem::path& folder, const std::string& paneID, const Kept& kept);
// None when there is no file or it does not read as one of ours (logged, left in place).
std::optional<Kept> load(const std::filesystem::path& folder, const std::string& paneID);
void forget(const std::filesystem::path& folder, const std::string& paneID);

}  // namespace kestrune::ChatPaneKeep
