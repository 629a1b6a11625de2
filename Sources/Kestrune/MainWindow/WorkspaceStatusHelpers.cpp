/*
 * Maps workspace, tint and pane states to theme colours, and collects agent pane statuses for one
 * tab or a whole space. The functions keep no changing state: each result depends only on the
 * arguments, so a caller has to ask again after a status or theme changes.
 */
#include "MainWindow/WorkspaceStatusHelpers.h"

#include "Workspace/AttentionInbox.h"

namespace kestrune::WorkspaceStatus {

std::vector<AgentPane::Status> agentPaneStatuses(const WorkspaceTab& tab) {
    std::vector<AgentPane::Status> out;
    for (const auto& pane : tab.panes)
        if (AttentionInbox::isAgent(pane.kind)) out.push_back(pane.status);
    return out;
}

std::vector<AgentPane::Status> agentPaneStatuses(const WorkspaceSpace& space) {
    std::vector<AgentPane::Status> out;
    for (const auto& tab : space.tabs) {
        auto part = agentPaneStatuses(tab);
        // Appending whole lists keeps tab order and duplicates: tabs giving [running], [] and
        // [done, done] yield [running, done, done].
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

KestruneTheme::RGBA activityColor(WorkspaceActivity activity, const KestruneTheme& theme) {
    switch (activity) {
    case WorkspaceActivity::idle: return theme.palette.muted;
    case WorkspaceActivity::busy: return theme.status.running;
    case WorkspaceActivity::question: return theme.status.blocked;
    case WorkspaceActivity::done: return theme.status.done;
    case WorkspaceActivity::failed: return theme.status.error;
    }
    // Reached only by a value outside the enumerators; with no default label above, compilers can
    // warn when a new activity has no colour.
    return theme.palette.muted;
}

KestruneTheme::RGBA tintColor(WorkspaceSpace::Tint tint, const KestruneTheme& theme) {
    using T = WorkspaceSpace::Tint;
    static const KestruneTheme::RGBA orangeTint{1.0, 0.54, 0.22, 1.0};
    switch (tint) {
    case T::yellow: return theme.status.blocked;
    case T::red: return theme.status.error;
    case T::green: return theme.status.running;
    case T::blue: return theme.palette.accent;
    case T::orange: return orangeTint;
    case T::purple: return theme.palette.borderStrong;
    case T::cyan: return theme.palette.hazeCyan;
    case T::pink: return theme.palette.hazeRed;
    }
    return theme.palette.accent;
}

KestruneTheme::RGBA paneStatusColor(AgentPane::Status status, const KestruneTheme& theme) {
    using S = AgentPane::Status;
    switch (status) {
    case S::idle: return theme.palette.muted;
    case S::running: return theme.status.running;
    case S::blocked: return theme.status.blocked;
    case S::done: return theme.status.done;
    case S::failed: return theme.status.error;
    }
    return theme.palette.muted;
}

std::string tintTitle(WorkspaceSpace::Tint tint) {
    std::string word(tintNames().name(tint));
    // Plain ASCII arithmetic, so the name has to start with a lowercase a to z: 'y' is 121 - 97 +
    // 65 = 89, which is 'Y'.
    if (!word.empty()) word[0] = static_cast<char>(word[0] - 'a' + 'A');
    return word;
}

}  // namespace kestrune::WorkspaceStatus
