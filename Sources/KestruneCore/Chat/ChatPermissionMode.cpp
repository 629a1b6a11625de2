/*
 * Turns the Ask or Auto choice into a stored value, launch settings and the wording shown to the
 * user. The two modes act in opposite ways: Ask installs the approval hook and adds no arguments,
 * while Auto leaves the hook out and adds the agent's own flag. The wording also depends on
 * whether the agent supports approvals, since Ask can't hold calls for one that doesn't.
 */
#include "Chat/ChatPermissionMode.h"

#include "Agents/AgentModels.h"
#include "Support/UserDefaults.h"

namespace kestrune::chatpermission {

const std::vector<ChatPermissionMode>& allCases() {
    static const std::vector<ChatPermissionMode> cases{ChatPermissionMode::ask, ChatPermissionMode::autoRun};
    return cases;
}

std::string_view rawValue(ChatPermissionMode mode) { return mode == ChatPermissionMode::autoRun ? "auto" : "ask"; }

// Exact and case-sensitive: "Auto" gives no value, and the caller has to choose the fallback.
std::optional<ChatPermissionMode> fromRawValue(std::string_view raw) {
    if (raw == "ask") return ChatPermissionMode::ask;
    if (raw == "auto") return ChatPermissionMode::autoRun;
    return std::nullopt;
}

// A missing or unrecognised setting falls back to Ask, so tools run without asking only after an
// explicit choice. The literal must stay equal to rawValue(autoRun), or a saved Auto would read
// back as Ask.
ChatPermissionMode stored(const UserDefaults& defaults) {
    return defaults.string(defaultsKey) == std::optional<std::string>("auto") ? ChatPermissionMode::autoRun
                                                                              : ChatPermissionMode::ask;
}

ChatPermissionMode stored() { return stored(UserDefaults::standard()); }

bool installsApprovalHook(ChatPermissionMode mode) { return mode == ChatPermissionMode::ask; }

std::string arguments(ChatPermissionMode mode, AgentPane::Kind kind) {
    if (mode == ChatPermissionMode::ask) return {};
    return AgentAutonomy::arguments(kind);
}

// Ask is labelled "Default" where approvals are unsupported, because the agent then follows its
// own configuration.
std::string title(ChatPermissionMode mode, bool supportsApprovals) {
    if (mode == ChatPermissionMode::autoRun) return "Auto";
    return supportsApprovals ? "Ask" : "Default";
}

std::string explanation(ChatPermissionMode mode, std::string_view agent, bool supportsApprovals) {
    const std::string name(agent);
    if (mode == ChatPermissionMode::ask) {
        if (supportsApprovals) return "Every tool call in this pane is held until you answer it.";
        return name + " can't ask before it runs a tool — its tools run under whatever its own config already grants.";
    }
    if (supportsApprovals)
        return "Auto: tools run without asking, under " + name + "'s own auto-approve tier. Nothing in this pane will be held.";
    return "Auto: " + name + " runs its tools under its own auto-approve tier, and it cannot ask first either way.";
}

std::string transcriptNotice(ChatPermissionMode mode) {
    if (mode == ChatPermissionMode::autoRun) return "Permissions set to Auto — tool calls from here on run without asking.";
    return "Permissions set to Ask — tool calls from here on are held for your answer.";
}

}  // namespace kestrune::chatpermission
