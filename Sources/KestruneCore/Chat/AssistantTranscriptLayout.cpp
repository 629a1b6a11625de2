/*
 * Arranges an assistant transcript into display blocks and words the one-line status answers about
 * usage, changes, digests, waiting agents and sessions. partition() works on positions in the
 * caller's message list and copies no message text, so its result fits only that list in that
 * order. The sentence builders keep no state, and the two usage lines share costPart() for their
 * ending.
 */
#include "Chat/AssistantTranscriptLayout.h"

#include <algorithm>

#include "Support/Unicode.h"

namespace kestrune {

namespace AssistantTranscriptLayout {

Layout partition(const std::vector<AssistantMessage>& messages, int expandedExchanges) {
    using Role = AssistantMessage::Role;
    const size_t expanded = static_cast<size_t>(std::max(1, expandedExchanges));
    std::vector<size_t> users;
    for (size_t i = 0; i < messages.size(); ++i)
        if (messages[i].role == Role::user) users.push_back(i);
    Layout layout;
    // The cut falls on a user message, so an exchange is never split. With user messages at 0, 3
    // and 7 and two exchanges wanted, users[3 - 2] is 3 and messages 0 to 2 are collapsed. With
    // too few exchanges to collapse, the count is 0 and messages before the first user message
    // show as well.
    layout.collapsedCount = expanded >= users.size() ? 0 : users[users.size() - expanded];
    for (size_t i = layout.collapsedCount; i < messages.size();) {
        if (messages[i].role != Role::tool) {
            // Indices count from the start of the whole transcript, not from the first visible
            // message.
            layout.blocks.push_back({Block::Kind::message, {i}});
            ++i;
            continue;
        }
        size_t end = i;
        while (end < messages.size() && messages[end].role == Role::tool) ++end;
        // Four consecutive tool messages are the least that fold: positions 5 to 8 become one
        // toolRun, while 5 to 7 stay three separate message blocks.
        if (end - i >= 4) {
            Block run{Block::Kind::toolRun, {}};
            for (size_t k = i; k < end; ++k) run.indices.push_back(k);
            layout.blocks.push_back(std::move(run));
        } else {
            for (size_t k = i; k < end; ++k) layout.blocks.push_back({Block::Kind::message, {k}});
        }
        i = end;
    }
    return layout;
}

}  // namespace AssistantTranscriptLayout

namespace AssistantInfo {

namespace {
// Supplies the closing full stop in both cases, so callers must not add their own.
std::string costPart(const std::optional<std::string>& cost) {
    return cost ? ", about " + *cost + "." : " (no priced model yet).";
}
}  // namespace

std::string usageLine(const std::string& name, const std::optional<std::string>& tokens, const std::optional<std::string>& cost) {
    if (!tokens) return "No usage recorded for " + name + " this session yet.";
    return name + " has used " + *tokens + " tokens this session" + costPart(cost);
}

std::string usageRollupLine(const std::string& workspace, int paneCount, const std::optional<std::string>& tokens,
                            const std::optional<std::string>& cost) {
    if (!tokens || paneCount <= 0) return "No usage recorded in " + workspace + " this session yet.";
    const std::string panes = paneCount == 1 ? "1 agent pane" : std::to_string(paneCount) + " agent panes";
    return "Across " + panes + " in " + workspace + ": " + *tokens + " tokens this session" + costPart(cost);
}

std::string diffLine(const std::string& name, int filesChanged, int insertions, int deletions) {
    // A line is written as soon as one count is positive, so 1, 5 and 0 give "1 file: +5 −0".
    if (filesChanged <= 0 && insertions <= 0 && deletions <= 0) return name + " has no changes yet.";
    const std::string files = filesChanged == 1 ? "1 file" : std::to_string(filesChanged) + " files";
    return name + " changed " + files + ": +" + std::to_string(insertions) + " −" + std::to_string(deletions) + ".";
}

std::string digestLine(const std::string& name, const std::optional<std::string>& digest) {
    // A digest that is blank after trimming is treated like a missing one.
    if (digest) {
        const std::string trimmed = unicode::trimmed(*digest);
        if (!trimmed.empty()) return name + ": " + trimmed;
    }
    return "No digest for " + name + " yet — only Claude and Codex panes produce digests.";
}

std::string attentionLines(const std::vector<AttentionItem>& items) {
    if (items.empty()) return "Nobody needs you right now.";
    std::string text = items.size() == 1 ? "1 agent needs you" : std::to_string(items.size()) + " agents need you";
    text += ": ";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) text += "; ";
        text += items[i].name + " in " + items[i].workspace + " is " + items[i].reason;
    }
    return text + ".";
}

std::string sessionsLines(const std::string& workspace, const std::vector<std::string>& titles) {
    if (titles.empty()) return "No recent sessions in " + workspace + ".";
    std::string text = "Recent sessions in " + workspace + ": ";
    for (size_t i = 0; i < titles.size(); ++i) {
        if (i) text += ", ";
        text += titles[i];
    }
    return text + ".";
}

}  // namespace AssistantInfo

}  // namespace kestrune
