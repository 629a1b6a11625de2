/*
 * Holds the fixed table of agent programs with their shell commands for installing and signing in,
 * and the transition function of an agent's card. Lookups scan the table. Requests move a card to
 * a working state at once, and the result of a later probe settles it.
 */
#include "Agents/AgentInstallCatalog.h"

namespace kestrune {

namespace AgentInstallCatalog {

// The list is built on the first call and lives until the process ends, so the returned reference
// stays valid.
const std::vector<AgentInstallEntry>& entries() {
    using K = AgentPane::Kind;
    static const std::vector<AgentInstallEntry> list{
        {K::claude, "claude", "Claude Code", "curl -fsSL https://claude.ai/install.sh | bash", "claude auth login"},
        {K::codex, "codex", "Codex", "npm install -g @openai/codex", "codex login"},
        {K::kimi, "kimi", "Kimi Code", "curl -fsSL https://www.kimi.com/kimi-code/install.sh | bash", "kimi login"},
        {K::grok, "grok", "Grok", "curl -fsSL https://x.ai/cli/install.sh | bash", "grok login"},
        {K::opencode, "opencode", "opencode", "curl -fsSL https://opencode.ai/install | bash", "opencode auth login"},
    };
    return list;
}

std::optional<AgentInstallEntry> entry(AgentPane::Kind kind) {
    for (const auto& e : entries())
        if (e.kind == kind) return e;
    return std::nullopt;
}

}  // namespace AgentInstallCatalog

AgentCardStatus AgentCardStatus::reduced(const AgentCardEvent& event) const {
    switch (event.kind) {
    case AgentCardEvent::Case::installRequested: return installing();
    case AgentCardEvent::Case::authRequested: return authenticating();
    case AgentCardEvent::Case::probed: break;
    }
    // A failed probe is an error only while installing; from any other state the card falls back
    // to notInstalled.
    if (!event.installed) {
        if (kind == Case::installing) return failed("Install didn't put it on your PATH.");
        return notInstalled();
    }
    // A program found right after an install still has to be signed in to.
    if (kind == Case::installing || kind == Case::needsAuth) return needsAuth();
    return ready(event.version.value_or(""));
}

}  // namespace kestrune
