/*
 * Composes the text that tells the assistant how to behave and which agent panes exist.
 * globalPaneSnapshot renders the panes, preamble places that snapshot after the standing
 * instructions, and snapshotIdentity reduces a snapshot to the part worth comparing. The last one
 * relies on the line format of the first, so the two have to change together.
 */
#include "Chat/AssistantPromptText.h"

namespace kestrune::AssistantPrompt {

std::string globalPaneSnapshot(const std::vector<AssistantPaneEntry>& panes) {
    std::vector<const AssistantPaneEntry*> blocked, others;
    // Splits the panes while keeping their order within each group. The pointers refer into the
    // caller's vector and are used only during this call.
    for (const auto& p : panes) (p.status == "blocked" ? blocked : others).push_back(&p);
    std::string text;
    if (!blocked.empty()) {
        text += "AWAITING YOUR INPUT — an agent asked something (offer to answer; never answer on your own):\n";
        for (size_t i = 0; i < blocked.size(); ++i) {
            if (i) text += "\n";
            text += "- " + blocked[i]->name + " in " + blocked[i]->workspace + " (id " + blocked[i]->id + ")";
        }
        text += "\n\n";
    }
    text += "All agents (act on any by its id — send/read/status work across workspaces):\n";
    // Blocked panes appear twice: in the section above and again at the head of the full list. For
    // panes A (idle) and B (blocked), the full list reads B, A.
    blocked.insert(blocked.end(), others.begin(), others.end());
    for (size_t i = 0; i < blocked.size(); ++i) {
        const auto& p = *blocked[i];
        if (i) text += "\n";
        text += "- " + p.id + " | " + p.name + " | ws: " + p.workspace + " | " + p.kind + " | " + p.status;
    }
    return text;
}

// Turns "- 7 | nexus | ws: core | claude | idle" into "- 7 | nexus | ws: core | claude". Lines of
// the awaiting section are not built with " | " separators, so they normally stay whole, and a
// pane that becomes blocked or unblocked still changes the identity.
std::string snapshotIdentity(std::string_view snapshot) {
    std::string out;
    size_t start = 0;
    for (bool first = true;; first = false) {
        size_t end = snapshot.find('\n', start);
        std::string line(snapshot.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        // Cutting at the last separator removes the status because globalPaneSnapshot writes it as
        // the last field; a field added after it would be cut in its place.
        if (line.rfind("- ", 0) == 0)
            if (size_t sep = line.rfind(" | "); sep != std::string::npos) line.resize(sep);
        if (!first) out += "\n";
        out += line;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

std::string preamble(std::string_view workspaceName, std::string_view paneSnapshot) {
    // The first paragraph opens with the quote that closes the workspace name, so it has to stay
    // first.
    static const char* paragraphs[] = {
        "' — that is what \"here\" and \"this tab\" mean. send / read_screen / status / wait_idle act on ANY pane by its id "
        "without switching first; select_tab / select_pane only change what the USER sees.",
        "ANSWERING A BLOCKED AGENT: panes flagged \"AWAITING YOUR INPUT\" have asked something. Say which agent (name + "
        "workspace) is asking and what it wants, then WAIT — never answer an agent on your own. When the user says how to "
        "answer (\"yes\", \"2\"), read_screen that pane if you need the exact options, then kestrune_send the reply "
        "(submit=true) to that pane's id. Match panes the user names against the list below; if a name is ambiguous across "
        "workspaces, ask which one (or use the workspace in view).",
        "SPLIT vs LAUNCH: kestrune_split adds a pane INSIDE the tab the user is looking at — the default for "
        "\"open/create/add an agent\". kestrune_launch opens a brand-NEW tab; use it only when the user explicitly asks for "
        "a new or separate tab.",
        "CONFIRM FIRST: kestrune_close_tab, kestrune_close_pane, kestrune_merge and kestrune_create_pr are destructive or "
        "push to a remote. Never fire one unasked.",
        "NEVER PROMISE TO WAIT: when something depends on an agent's reply, call kestrune_wait_idle and continue after it "
        "returns. Ending your turn with \"I'll tell you when it finishes\" leaves nothing to resume you.",
        "NAME WHO AND WHERE: call an agent \"<name> in <workspace>\" (e.g. \"nexus in kestrune\"), and refer to panes and "
        "tabs by NAME — never say a raw id or session id.",
        "SPEAK PLAINLY — your replies are heard, not read. Paraphrase what an agent said or shows into one plain spoken "
        "sentence; never read terminal output, markdown, code, or option layouts aloud. Keep replies to a sentence or two.",
    };
    std::string text = "You are the Kestrune assistant. You drive ALL workspaces through the kestrune MCP tools; the user is "
                       "looking at workspace '";
    text += workspaceName;
    for (size_t i = 0; i < std::size(paragraphs); ++i) {
        // No blank line goes before the first paragraph, since it finishes the sentence begun
        // above.
        if (i) text += "\n\n";
        text += paragraphs[i];
    }
    text += "\n\nPanes right now:\n";
    text += paneSnapshot;
    return text;
}

}  // namespace kestrune::AssistantPrompt
