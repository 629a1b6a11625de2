// The main window, the orchestration hero and the chat window: the window's own views over a
// window model that launches nothing and saves nothing.
#include <QQuickItem>
#include <memory>

#include "ChatPanes/ChatConversation.h"
#include "ChatPanes/ChatPaneStore.h"
#include "DesignSystem/ThemeModel.h"
#include "MainWindow/WindowModel.h"
#include "Screenshots/ChatFixtures.h"
#include "Screenshots/ShotScenes.h"
#include "Themes/KestruneTheme.h"

namespace kestrune::UIPolishScreenshot {

namespace {

// Turns hand-written workspace fixtures into pictures of the window: panes go into tabs, tabs into
// spaces, and the finished WorkspaceState is moved into a WindowModel that the QML scene reads.
// Each render function builds its state completely before handing it to shotWindow, which creates
// the model, ties its life to the scene and renders. Everything is linked by string ids, so a
// pane's id must match its leaf in the split tree or its conversation in the chat store, and the
// selected space must match a space's id. The full chat scene also writes to the shared
// ChatPaneStore, which outlives the picture.
AgentPane shotWindowPane(const char* id, AgentPane::Kind kind, AgentPane::Status status, const char* name,
                         bool orchestrator = false) {
    AgentPane p;
    p.id = id;
    p.kind = kind;
    p.status = status;
    p.name = name;
    p.isOrchestrator = orchestrator;
    return AgentPane::make(p);
}

// The window's stack over the fixture; the model keeps the state for as long as the scene shows.
bool shotWindow(ThemeModel& model, WorkspaceState state, QSizeF size, const std::string& to, ColorScheme scheme,
                bool showsBar, bool gradient) {
    auto* window = new WindowModel(model, std::move(state), false, false);
    auto scene = makeView("Screenshots/ShotWindow.qml", {{"windowModel", QVariant::fromValue(window)},
                                                         {"showsBar", showsBar},
                                                         {"gradient", gradient}});
    // The scene only points at the model, so it takes ownership before being moved into render.
    // When no scene was made, the model has no other owner and is deleted here.
    if (scene) window->setParent(scene.get());
    else delete window;
    return render(std::move(scene), model, size, to, scheme);
}

}  // namespace

// The scheme has to match the appearance the model was built with; run pairs a dark model with
// dark and a light one with light. The tab named last, tab-main, has no panes, so the blocked,
// running and done agents all sit in other tabs or in the second space.
bool renderMain(ThemeModel& model, const std::string& to, ColorScheme scheme) {
    using K = AgentPane::Kind;
    using S = AgentPane::Status;
    WorkspaceState state;
    auto kestrune = WorkspaceSpace::make(
        "/repo/kestrune", "kestrune", "main", WorkspaceSpace::Tint::blue, "/repo/kestrune", std::nullopt, true, std::nullopt,
        {},
        {WorkspaceTab::make("tab-main", "main"),
         WorkspaceTab::make("tab-auth", "auth rework",
                            {shotWindowPane("pane-blocked", K::claude, S::blocked, "fix the auth flow"),
                             shotWindowPane("pane-running", K::codex, S::running, "port to async")}),
         WorkspaceTab::make("tab-review", "review", {shotWindowPane("pane-done", K::kimi, S::done, "audit tokens")})},
        "tab-main");
    auto website = WorkspaceSpace::make(
        "/repo/website", "website", "develop", WorkspaceSpace::Tint::cyan, "/repo/website", std::nullopt, false,
        std::nullopt, {},
        {WorkspaceTab::make("tab-web", "main", {shotWindowPane("pane-web", K::claude, S::running, "hero section")})});
    state.spaces = {kestrune, website};
    state.selectedSpaceID = "/repo/kestrune";
    return shotWindow(model, std::move(state), {1280, 820}, to, scheme, true, true);
}

bool renderOrchestrationHero(ThemeModel& model, const std::string& to) {
    using K = AgentPane::Kind;
    using S = AgentPane::Status;
    std::vector<AgentPane> panes = {shotWindowPane("orch", K::claude, S::running, "orchestrator", true),
                                    shotWindowPane("w1", K::codex, S::running, "worker \u00b7 api"),
                                    shotWindowPane("w2", K::kimi, S::running, "worker \u00b7 ui"),
                                    shotWindowPane("w3", K::grok, S::blocked, "reviewer")};
    // The leaves repeat the ids of the panes above, in the same order, since the tree refers to
    // panes by id only. A pane added to one list must be added to the other.
    WorkspacePaneTree tree = WorkspacePaneTree::split(
        PaneLayout::horizontal, {WorkspacePaneTree::leaf("orch"), WorkspacePaneTree::leaf("w1"),
                                 WorkspacePaneTree::leaf("w2"), WorkspacePaneTree::leaf("w3")});
    auto tab = WorkspaceTab::make("tab-orch", "ship the redesign", panes, std::nullopt, PaneLayout::horizontal, tree);
    // Must happen before the tab goes into the space below: the braces there copy it, and a change
    // made to this variable later would not reach the state.
    tab.applyOrchestratorHeroFractions();
    WorkspaceState state;
    state.spaces = {WorkspaceSpace::make("/repo/kestrune", "kestrune", "main", WorkspaceSpace::Tint::blue,
                                         "/repo/kestrune", std::nullopt, false, std::nullopt, {}, {tab}, "tab-orch")};
    state.selectedSpaceID = "/repo/kestrune";
    return shotWindow(model, std::move(state), {1900, 760}, to, ColorScheme::dark, false, false);
}

bool renderChatFull(ThemeModel& model, const std::string& to) {
    auto transcript = realChatTranscript();
    // Without a transcript the shot counts as failed, and the function leaves before it touches
    // the shared store.
    if (!transcript) return false;
    // The conversation is stored under pane-chat, the same id the pane gets below, and before the
    // view exists, so the pane can find it when the scene is built. Nothing here takes it out
    // again, so scenes rendered later in the run still find it in the store.
    ChatPaneStore::shared().adopt(fixtureConversation({}, true, "pane-chat", std::move(*transcript)));
    ChatPaneStore::shared().setOverride("pane-chat", true);
    WorkspaceState state;
    auto kestrune = WorkspaceSpace::make(
        "/repo/kestrune", "kestrune", "main", WorkspaceSpace::Tint::blue, "/repo/kestrune", std::nullopt, false,
        std::nullopt, {},
        {WorkspaceTab::make("tab-chat", "approvals",
                            {shotWindowPane("pane-chat", AgentPane::Kind::claude, AgentPane::Status::running,
                                            "explain the approval broker")}),
         WorkspaceTab::make("tab-main", "main")},
        "tab-chat");
    // Set before the space is copied into state.spaces; on this variable afterwards it would have
    // no effect on the picture.
    kestrune.pinned = true;
    auto website = WorkspaceSpace::make("/repo/website", "website", "develop", WorkspaceSpace::Tint::cyan,
                                        "/repo/website", std::nullopt, false, std::nullopt, {},
                                        {WorkspaceTab::make("tab-web", "main")});
    state.spaces = {kestrune, website};
    state.selectedSpaceID = "/repo/kestrune";
    return shotWindow(model, std::move(state), {1280, 870}, to, ColorScheme::dark, true, true);
}

}  // namespace kestrune::UIPolishScreenshot
