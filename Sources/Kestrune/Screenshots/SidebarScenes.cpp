// The right sidebar's skills and runs tabs over a fixture window model: the sidebar finds the
// state through the window model as it does beside the main window; nothing is launched or saved.
#include <QQuickItem>
#include <memory>

#include "DesignSystem/ThemeModel.h"
#include "MainWindow/WindowModel.h"
#include "Orchestration/OrchestrationKickoff.h"
#include "Screenshots/ShotScenes.h"
#include "Sidebar/RightSidebarController.h"
#include "Sidebar/RunsPanelController.h"
#include "Sidebar/SkillsSectionController.h"
#include "Support/Dates.h"

namespace kestrune::UIPolishScreenshot {

namespace {

// The section view over a sidebar of its own beside a window model of the fixture; both belong
// to the view. `prepare` gets the section's own controller once the view is made.
template <class Controller, class Prepare>
std::unique_ptr<QQuickItem> sidebarSection(ThemeModel& model, WorkspaceState state, const QString& file,
                                           Prepare prepare) {
    // Until the view exists nobody owns these two, hence the deletes on the failure path. The
    // state is moved in here, so every change to the fixture has to be made before the call.
    auto* window = new WindowModel(model, std::move(state), false, false);
    auto* sidebar = new RightSidebarController;
    // The view is handed only the sidebar, so the window has to be reachable through it before the
    // view is made.
    sidebar->setWindow(window);
    auto view = makeView(file, {{"sidebar", QVariant::fromValue(sidebar)}});
    if (!view) {
        delete sidebar;
        delete window;
        return nullptr;
    }
    // The sidebar goes first, so it never outlives the window it reads.
    window->setParent(view.get());
    // The chain is view, window, sidebar: destroying the view frees all three.
    sidebar->setParent(window);
    // If the property holds no controller of this type, prepare is not run and the view is
    // returned as it is. Otherwise it runs before the caller renders, so its changes are in the
    // picture.
    if (auto* controller = view->property("controller").value<Controller*>()) prepare(*controller);
    return view;
}

// Gives the first default profile of the kind, or a copy of the fallback. In the runs scene a
// missing codex profile becomes the claude one, and a missing claude profile an empty one.
AgentLaunchProfile sidebarProfileOf(AgentPane::Kind kind, const AgentLaunchProfile& otherwise) {
    for (const auto& p : AgentLaunchProfile::defaultProfiles())
        if (p.kind == kind) return p;
    return otherwise;
}

}  // namespace

bool renderSkills(ThemeModel& model, const std::string& to) {
    WorkspaceState state;
    state.spaces = {WorkspaceSpace::make("/repo/kestrune", "kestrune", "main", WorkspaceSpace::Tint::blue,
                                         "/repo/kestrune", std::nullopt, false, std::nullopt,
                                         {"tdd-test-first", "commit-pr-hygiene"}, {WorkspaceTab::make("main", "main")})};
    // Has to equal the ID given to the space above, which here is also its path.
    state.selectedSpaceID = "/repo/kestrune";
    const Skill ponytail{"user-ponytail", "ponytail",
                         "Lazy senior dev mode: YAGNI, stdlib first, shortest diff that works.",
                         "# Ponytail\n\nStop at the first rung that holds."};
    auto view = sidebarSection<SkillsSectionController>(model, std::move(state), "Sidebar/SkillsSectionView.qml",
                                                        [&](SkillsSectionController& skills) {
                                                            // In place of the user's own skill folder.
                                                            skills.mockUserSkills = std::vector<Skill>{ponytail};
                                                            // Called after the mock is set, so the section
                                                            // appears with the fixture skill already in place.
                                                            skills.appeared();
                                                        });
    // The same colour at top and bottom gives an even fill under the section.
    return render(layered(std::move(view), panelOf(model), panelOf(model)), model, {320, 560}, to);
}

bool renderRuns(ThemeModel& model, const std::string& to) {
    using S = AgentPane::Status;
    WorkspaceState state = WorkspaceState::preview();
    const AgentLaunchProfile claude = sidebarProfileOf(AgentPane::Kind::claude, AgentLaunchProfile{});
    const AgentLaunchProfile codex = sidebarProfileOf(AgentPane::Kind::codex, claude);
    // Works on the state by reference and returns the ID of the run's lead pane, which the worker
    // panes, statuses and outcomes below refer to.
    auto kickoff = [&](const char* goal, std::vector<OrchestrationWorker> workers) {
        OrchestrationKickoff request;
        request.orchestrator = claude;
        request.goal = goal;
        request.workers = std::move(workers);
        return kickoffOrchestration(state, request);
    };
    auto worker = [&](const AgentLaunchProfile& profile, const char* name, const std::string& tabID,
                      const std::string& source) {
        // The tab puts the pane in the run's own tab and the source names the lead it comes from;
        // both have to be of the same run.
        WorkspaceState::ProfilePaneOptions options;
        options.tabID = tabID;
        options.name = std::string(name);
        options.sourcePaneID = source;
        return state.addAgentPane(profile, options);
    };
    auto selectedTabID = [&] { return state.selectedTab() ? state.selectedTab()->id : std::string(); };

    const std::string firstLead = kickoff("Add CSV import and export across the app", {{codex, "", {}}, {claude, "", {}}});
    // Read straight after the kickoff, while the run's tab is the selected one; the second kickoff
    // selects its own.
    const std::string firstTab = selectedTabID();
    const std::string importer = worker(codex, "importer", firstTab, firstLead);
    const std::string exporter = worker(claude, "exporter", firstTab, firstLead);
    state.updateAgentPaneStatus(firstLead, S::running);
    state.updateAgentPaneStatus(importer, S::running);
    // The first run stays unfinished, with one worker running and one blocked, while in the second
    // the lead and its worker are done.
    state.updateAgentPaneStatus(exporter, S::blocked);

    const std::string secondLead = kickoff("Living connections on the workflow canvas", {{claude, "", {}}});
    const std::string secondTab = selectedTabID();
    const std::string connector = worker(claude, "connector", secondTab, secondLead);
    state.updateAgentPaneStatus(secondLead, S::done);
    state.updateAgentPaneStatus(connector, S::done);
    // 1500 seconds is 25 minutes. Counting back from now keeps the age of the outcomes the same
    // whenever the shot is taken.
    const Date at = dates::now() - std::chrono::seconds(1500);
    // Outcomes are recorded under the lead pane's ID, not the tab's. The second run gets one of
    // each of three kinds, all at the same moment.
    state.recordRunOutcome({RunOutcome::Merged{"kestrune/830d0003", "main", at}}, secondLead);
    state.recordRunOutcome({RunOutcome::PROpened{152, "https://forge.example.com/pr/152", at}}, secondLead);
    state.recordRunOutcome({RunOutcome::WorkerClosed{"worker 1", Cost::zero(), at}}, secondLead);

    // A tab and an agent added without a kickoff, next to the two runs.
    state.addTab("scratch");
    state.addAgentPane(AgentPane::Kind::grok, false, std::nullopt, std::nullopt, std::string("release notes"));

    // The state moves away here, so the lambdas above that refer to it must not be called after
    // this point. The run is toggled by its tab ID, which was copied out earlier.
    auto view = sidebarSection<RunsPanelController>(model, std::move(state), "Sidebar/RunsPanelView.qml",
                                                    [&](RunsPanelController& runs) {
                                                        // The finished run opens expanded.
                                                        runs.toggle(QString::fromStdString(secondTab));
                                                    });
    return render(layered(std::move(view), backdropOf(model), backdropOf(model)), model, {320, 720}, to);
}

}  // namespace kestrune::UIPolishScreenshot
