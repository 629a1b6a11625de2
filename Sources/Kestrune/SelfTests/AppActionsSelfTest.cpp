/*
 * Runs a chain of checks against the application's action layer, using an in-memory workspace
 * state in place of the real one. run() binds that layer to a shared harness and then calls the
 * check groups in a fixed order, because later groups use the panes, tabs and workspaces that
 * earlier ones left behind. A group returns an optional failure line, and the first one ends the
 * run with exit code 1. The checks for expected errors print the same kind of line but end the
 * process themselves. Asynchronous actions are coroutines, driven by turning the Qt event loop
 * until a shared result is filled.
 */
#include "SelfTests/AppActionsSelfTest.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPointer>
#include <QScopeGuard>

#include "Agents/SessionDiscovery.h"
#include "Automation/AppActions.h"
#include "Automation/AutomationWire.h"
#include "Browser/BrowserController.h"
#include "Browser/BrowserStore.h"
#include "Git/CheckoutGuard.h"
#include "Orchestration/OrchestrationKickoff.h"
#include "Panes/PaneHostStore.h"
#include "Panes/SessionRegistry.h"
#include "Panes/UsageTracker.h"
#include "Platform/QtScheduler.h"
#include "Support/Dates.h"
#include "Support/JSON.h"

namespace kestrune::AppActionsSelfTest {

namespace {

// Serves both as the workspace's ID and as the path of the folder that run() creates for launches.
constexpr const char* selftestID = "/tmp/kestrune-selftest";
constexpr const char* platformID = "ws-platform";

// The run's one failure line; an empty optional while every check holds.
using Failure = std::optional<std::string>;

// The string converts to an engaged Failure, so a group can write return failed(...) while
// std::nullopt stands for success.
Failure failed(const std::string& text) { return "appactions self-test failed; " + text; }

// For helpers that return void and so cannot hand a Failure back to run(). The line has the same
// prefix as the one from failed(), and stderr is flushed before the exit.
[[noreturn]] void die(const std::string& text) {
    std::fprintf(stderr, "appactions self-test failed; %s\n", text.c_str());
    std::fflush(stderr);
    std::exit(1);
}

// Rethrows the stored exception so that the catch clauses can sort it by type. AppActionError is
// tried first, so its own description is used ahead of the general what() text.
std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const AppActionError& e) {
        return e.description();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

// Passes when the body throws `expected`; otherwise ends the process with the label's line.
void assertThrows(const std::function<void(const std::string&)>& body, const std::string& argument,
                  const AppActionError& expected, const std::string& label) {
    try {
        body(argument);
    } catch (const AppActionError& e) {
        // Compares the whole error value, not just its kind; the next helper is the looser one
        // that looks at the kind alone.
        if (e == expected) return;
        die(label + " threw " + e.description() + ", expected " + expected.description());
    } catch (...) {
        die(label + " threw non-AppActionError " + describe(std::current_exception()));
    }
    die(label + " did not throw");
}

// The same for any invalidParams, whatever its message.
void assertInvalidParams(const std::string& label, const std::function<void()>& body) {
    try {
        body();
    } catch (const AppActionError& e) {
        if (e.kind() == AppActionError::Case::invalidParams) return;
        die(label + " threw " + e.description() + ", expected invalidParams");
    } catch (...) {
        die(label + " threw non-AppActionError " + describe(std::current_exception()));
    }
    die(label + " did not throw");
}

// Runs an asynchronous action on the GUI loop and turns the loop in 0.01 s steps until it ends.
template <class T>
T runAsync(std::function<QCoro::Task<T>()> body) {
    // The outer optional means "finished". T may itself be an optional, as in the waitIdle checks,
    // so a finished but empty result still has to differ from no result yet.
    auto slot = std::make_shared<std::optional<T>>();
    // The lambda captures nothing and takes both arguments by value, so they live in the coroutine
    // frame. The body and whatever it captured therefore outlast each suspension of the task it
    // started.
    auto runner = [](std::function<QCoro::Task<T>()> b, std::shared_ptr<std::optional<T>> out) -> QCoro::Task<> {
        QCoro::Task<T> task = b();
        T value = co_await std::move(task);
        out->emplace(std::move(value));
    };
    // The body must not let an exception escape, since the slot would then stay empty and the loop
    // below would go on turning. Bodies that expect a possible throw catch it and return an empty
    // optional.
    auto running = runner(std::move(body), slot);
    while (!slot->has_value()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return std::move(**slot);
}

// What the action layer works on: one workspace with one empty tab.
struct StateBox {
    WorkspaceState state;
};

// The tab's ID and its name are both "main". Later checks depend on this: a second tab named
// "main" makes that word match one tab by ID and another by name.
WorkspaceState fixtureState() {
    WorkspaceTab tab = WorkspaceTab::make("main", "main", {});
    WorkspaceSpace space = WorkspaceSpace::make(selftestID, "selftest", selftestID, WorkspaceSpace::Tint::blue, selftestID,
                                                std::nullopt, false, std::nullopt, {}, {std::move(tab)}, "main");
    WorkspaceState state;
    state.spaces = {std::move(space)};
    state.selectedSpaceID = selftestID;
    return state;
}

const WorkspaceSpace* spaceByID(const WorkspaceState& s, const std::string& id) { return s.space(id); }

// The pointer refers into the workspace's own vector, so it holds good just until the state is
// next changed or replaced. Look the tab up again after each action. A null workspace gives null,
// which lets lookups be chained.
const WorkspaceTab* tabByID(const WorkspaceSpace* space, const std::string& id) {
    if (!space) return nullptr;
    for (const auto& t : space->tabs)
        if (t.id == id) return &t;
    return nullptr;
}

// Accepts a null tab, so a call such as paneIn(tabByID(...), id) yields null when the workspace,
// the tab or the pane is missing.
const AgentPane* paneIn(const WorkspaceTab* tab, const std::string& id) {
    if (!tab) return nullptr;
    for (const auto& p : tab->panes)
        if (p.id == id) return &p;
    return nullptr;
}

// Reduces an action to whether it threw, dropping the error. Callers that ignore the result rely
// on a later check of the state to notice that the step did not happen.
template <class F>
bool succeeds(F&& f) {
    try {
        f();
        return true;
    } catch (...) {
        return false;
    }
}

// Everything the groups share: the box, the stores and the bound action layer.
struct Harness {
    StateBox box;
    PaneHostStore hosts;
    BrowserStore browsers;
    std::unique_ptr<UsageTracker> usage;
    // Declared after the stores and the tracker it is bound to. Members are destroyed in reverse
    // order, so the action layer goes first and its bound pointers stay valid for its whole life.
    std::unique_ptr<AppActions> actions;
    std::string autoTab;  // made by the first group
    std::string paneP;    // split into the auto tab
    std::string paneQ;    // the renamed terminal pane of "main"

    // Takes the first workspace without comparing IDs, so the fixture's workspace has to stay at
    // the front; the group that adds another one appends it. The pointer is into the live state
    // and should not be kept across an action.
    const WorkspaceSpace* selftest() const {
        return box.state.spaces.empty() ? nullptr : &box.state.spaces.front();
    }
};

// MARK: first checks

Failure firstChecks(Harness& h) {
    AppActions& a = *h.actions;
    // Goes through the text entry point, so parsing of the request, dispatch by method name and
    // encoding of the reply are covered as well as the action itself.
    const std::string caps = runAsync<std::string>([&a] { return a.handle(R"({"id":1,"method":"capabilities"})"); });
    bool same = false;
    try {
        const Json reply = parseJSON(caps).value_or(Json());
        // Vectors compare element by element, so the reply must list the same method names in the
        // same order as the wire definition. A reply of another shape throws here and leaves the
        // flag false.
        same = reply.at("result").at("methods").get<std::vector<std::string>>() == AutomationWire::methodNames();
    } catch (...) {
    }
    if (!same) return failed("capabilities mismatch");

    try {
        auto list = a.listWorkspaces();
        if (list.workspaces.size() != 1 || !list.workspaces[0].selected || list.workspaces[0].tabs.size() != 1)
            return failed("listWorkspaces wrong");
    } catch (...) {
        return failed("listWorkspaces wrong");
    }

    try {
        // A throw leaves autoTab empty, and the check after the block reports that together with
        // an ID that is not in the state.
        h.autoTab = a.createTab("auto").tabID;
    } catch (...) {
    }
    if (h.autoTab.empty() || !tabByID(h.selftest(), h.autoTab)) return failed("createTab did not add tab");

    try {
        // No tab is named, so the new pane is expected in the tab that createTab has just added.
        // This check therefore also shows that creating a tab selected it.
        h.paneP = a.splitPane("vertical", "terminal").paneID;
    } catch (...) {
    }
    if (h.paneP.empty() || !paneIn(tabByID(h.selftest(), h.autoTab), h.paneP)) return failed("splitPane did not add pane");

    try {
        // An unknown layout must be refused with invalidParams. Reaching the next statement means
        // that it was accepted.
        a.splitPane("diagonal", std::nullopt);
        return failed("bad layout accepted");
    } catch (const AppActionError& e) {
        if (e.kind() != AppActionError::Case::invalidParams) return failed("bad layout wrong error");
    } catch (...) {
        return failed("bad layout non-AppActionError");
    }

    bool idle = false;
    try {
        idle = a.paneStatus(h.paneP).status == "idle";
    } catch (...) {
    }
    if (!idle) return failed("paneStatus not idle");
    return std::nullopt;
}

// MARK: waiting, host errors and closing

std::string describe(const std::optional<std::vector<PaneWaitStatus>>& result) {
    if (!result) return "nil";
    std::string out = "[";
    for (size_t i = 0; i < result->size(); ++i)
        out += (i ? ", " : "") + std::string("(") + (*result)[i].paneID + ", " + (*result)[i].status + ")";
    return out + "]";
}

Failure waitingAndClosing(Harness& h) {
    AppActions& a = *h.actions;
    // The ID belongs to no pane, so the exact paneNotFound error is required.
    assertThrows([&a](const std::string& id) { a.paneStatus(id); }, "unknown-pane", AppActionError::paneNotFound(),
                 "paneStatus");

    const std::string p = h.paneP;
    using Batch = std::optional<std::vector<PaneWaitStatus>>;
    Batch batch = runAsync<Batch>([&a, p]() -> QCoro::Task<Batch> {
        try {
            // The explicit vector picks the overload that waits for several panes and returns one
            // entry per pane. The pane was found idle by the previous group, so the wait should
            // have nothing to wait for.
            QCoro::Task<std::vector<PaneWaitStatus>> waiting = a.waitIdle(std::vector<std::string>{p}, 1);
            std::vector<PaneWaitStatus> r = co_await std::move(waiting);
            co_return r;
        } catch (...) {
            // Turns a throw into a finished, empty result, so that runAsync ends and the check
            // below can report it.
            co_return std::nullopt;
        }
    });
    if (!batch || batch->size() != 1 || (*batch)[0].paneID != p || (*batch)[0].status != "idle")
        return failed("batch waitIdle wrong " + describe(batch));

    using Single = std::optional<PaneStatusResult>;
    Single single = runAsync<Single>([&a, p]() -> QCoro::Task<Single> {
        try {
            // Passing the plain string picks the overload for one pane, which returns a single
            // status and not a list.
            QCoro::Task<PaneStatusResult> waiting = a.waitIdle(p, 1);
            PaneStatusResult r = co_await std::move(waiting);
            co_return r;
        } catch (...) {
            co_return std::nullopt;
        }
    });
    if (!single || single->status != "idle") return failed("single waitIdle back-compat wrong");

    // With neither one pane ID nor a list of them, the request must come back as an error reply
    // carrying the invalidParams code.
    const std::string reply = runAsync<std::string>([&a] { return a.handle(R"({"id":9,"method":"waitIdle","params":{}})"); });
    bool invalid = false;
    try {
        const Json j = parseJSON(reply).value_or(Json());
        // Each condition guards the next lookup, so a reply without an error object, or with a
        // code that is not an integer, just leaves the flag false.
        invalid = j.is_object() && j.contains("error") && j.at("error").is_object() &&
                  j.at("error").contains("code") && j.at("error").at("code").is_number_integer() &&
                  j.at("error").at("code").get<int64_t>() == code(AutomationErrorCode::invalidParams);
    } catch (...) {
    }
    if (!invalid) return failed("waitIdle missing paneID(s) did not invalidParams");

    // The pane exists in the state but no host runs for it, so reading and sending must report
    // hostNotRunning. The unknown ID further down must report paneNotFound instead, which keeps
    // the two causes apart.
    assertThrows([&a](const std::string& id) { a.readScreen(id, 10); }, p, AppActionError::hostNotRunning(), "readScreen");
    assertThrows([&a](const std::string& id) { a.sendText(id, "hi", false); }, p, AppActionError::hostNotRunning(), "sendText");
    assertThrows([&a](const std::string& id) { a.sendText(id, "hi", false); }, "unknown-pane", AppActionError::paneNotFound(),
                 "sendText-missing");

    if (!succeeds([&] { a.closePane(p); })) return failed("closePane did not remove pane");
    const WorkspaceTab* tab = tabByID(h.selftest(), h.autoTab);
    // The tab has to outlive its closed pane; a missing tab counts as a failure too.
    if (!tab || paneIn(tab, p)) return failed("closePane did not remove pane");
    return std::nullopt;
}

// MARK: checkout guard and worker ledger

Failure guardAndLedger() {
    // Builds a running Claude pane whose name equals its ID, so that the names reported by the
    // guard can be compared with the IDs given here.
    auto pane = [](std::string id, std::optional<std::string> worktree) {
        AgentPane p;
        p.id = id;
        p.kind = AgentPane::Kind::claude;
        p.status = AgentPane::Status::running;
        p.worktreePath = std::move(worktree);
        p.name = id;
        return AgentPane::make(p);
    };
    // Two running agents that differ in one respect: "nexus" has no worktree path and "w1" has
    // one. Just the first works in the shared checkout, so the guard must name "nexus" alone.
    WorkspaceTab tab = WorkspaceTab::make("t", "main", {pane("nexus", std::nullopt), pane("w1", "/tmp/wt/a")});
    const WorkspaceSpace guarded =
        WorkspaceSpace::make("g", "guarded", "", WorkspaceSpace::Tint::blue, "/tmp/g", std::nullopt, false, std::nullopt, {},
                             {std::move(tab)});
    std::vector<std::string> names;
    for (const auto& b : CheckoutGuard::blockers(guarded)) names.push_back(b.name);
    if (names != std::vector<std::string>{"nexus"}) {
        std::string list;
        for (size_t i = 0; i < names.size(); ++i) list += (i ? ", " : "") + ("\"" + names[i] + "\"");
        return failed("guard named [" + list + "], expected [nexus]");
    }
    const std::string message = AppActionError::checkoutBusy(names).message();
    // The text must name the blocking pane and mention a worktree, so that the reader learns who
    // is in the way and what the alternative is.
    if (message.find("nexus") == std::string::npos || message.find("worktree") == std::string::npos)
        return failed("checkoutBusy message unhelpful: " + message);

    WorkspaceState s = WorkspaceState::preview();
    // Takes the first default profile of the Claude kind; the same profile then serves as
    // orchestrator and as worker.
    std::optional<AgentLaunchProfile> claude;
    for (const auto& p : AgentLaunchProfile::defaultProfiles())
        if (p.kind == AgentPane::Kind::claude) {
            claude = p;
            break;
        }
    if (!claude) return failed("closing a worker did not stamp the run ledger");
    OrchestrationKickoff kickoff;
    kickoff.orchestrator = *claude;
    kickoff.goal = "ship";
    kickoff.workers = {OrchestrationWorker{*claude, "", {}}};
    kickoff.maxRework = 3;
    kickoff.autoCloseWorkers = true;
    // The returned ID is the key for what follows: both the direct ledger entry and
    // stampWorkerClosed find the run through it.
    const std::string x = kickoffOrchestration(s, kickoff);
    // Puts one entry with zero cost into the ledger, so the next step can be seen to append a
    // second one.
    s.recordRunOutcome(RunOutcome{RunOutcome::WorkerClosed{"w1", Cost::zero(), dates::now()}}, x);
    // Reads the ledger through the selected tab, so it also depends on the kickoff having selected
    // the run's tab. It returns a copy, which later changes to the state do not affect.
    auto outcomes = [&s]() -> std::optional<std::vector<RunOutcome>> {
        const WorkspaceTab* tab = s.selectedTab();
        if (!tab || !tab->orchestration || !tab->orchestration->outcomes) return std::nullopt;
        return *tab->orchestration->outcomes;
    };
    if (auto o = outcomes(); !o || o->size() != 1) return failed("closing a worker did not stamp the run ledger");

    // Stands in for the usage lookup with a fixed answer, so the stamped entry can be checked
    // exactly: 2.5 dollars and 100 priced tokens.
    auto fixedCost = [](const std::string&) -> std::optional<Cost> { return Cost{2.5, 100, 0}; };
    AppActions::stampWorkerClosed(x, s, fixedCost);
    {
        auto o = outcomes();
        // The ledger must have grown from one entry to two, and the last must be a WorkerClosed.
        // In any other case the pointer is null and the check fails.
        const RunOutcome::WorkerClosed* closed =
            o && o->size() == 2 ? std::get_if<RunOutcome::WorkerClosed>(&o->back().value) : nullptr;
        if (!closed || closed->cost.dollars != 2.5 || closed->cost.pricedTokens != 100)
            return failed("stampWorkerClosed did not freeze the worker's cost");
    }
    // A pane that belongs to no run must leave the ledger at two entries, even though the cost
    // lookup would supply a price for it.
    AppActions::stampWorkerClosed("no-such-pane", s, fixedCost);
    if (auto o = outcomes(); !o || o->size() != 2) return failed("stampWorkerClosed invented an outcome for an unknown pane");
    return std::nullopt;
}

// MARK: tabs and panes by name

Failure tabsAndPanes(Harness& h) {
    AppActions& a = *h.actions;
    // For steps that only prepare the next check; if one fails, the check that depends on it is
    // the one to report.
    auto ignore = [](auto&& f) { succeeds(f); };
    {
        bool ok = false;
        try {
            // The && runs left to right, so the state is read after the action has changed it. The
            // same order matters in the checks below that look up a tab or pane.
            ok = a.selectTab("main").tabID == "main" && h.selftest()->selectedTabID == "main";
        } catch (...) {
        }
        if (!ok) return failed("selectTab by name did not switch");
    }
    {
        bool ok = false;
        try {
            const WorkspaceTab* t = nullptr;
            // The tab is addressed by ID, and its ID must stay the same while the name changes.
            ok = a.renameTab(h.autoTab, "renamed").tabID == h.autoTab && (t = tabByID(h.selftest(), h.autoTab)) &&
                 t->name == "renamed";
        } catch (...) {
        }
        if (!ok) return failed("renameTab did not rename");
    }
    // Makes "main" current, because splitPane takes no tab and the new pane has to land there.
    ignore([&] { a.selectTab("main"); });
    try {
        h.paneQ = a.splitPane("vertical", "terminal").paneID;
    } catch (...) {
    }
    if (h.paneQ.empty()) return failed("could not add pane to main");
    // Moves away from "main" on purpose, so that selectPane below has to bring the pane's tab back
    // as well as select the pane.
    ignore([&] { a.selectTab(h.autoTab); });
    {
        bool ok = false;
        try {
            const WorkspaceTab* m = nullptr;
            ok = a.selectPane(h.paneQ).paneID == h.paneQ && h.selftest()->selectedTabID == "main" &&
                 (m = tabByID(h.selftest(), "main")) && m->selectedPaneID == h.paneQ;
        } catch (...) {
        }
        if (!ok) return failed("selectPane did not focus the pane's tab");
    }
    {
        bool ok = false;
        try {
            const AgentPane* q = nullptr;
            ok = a.renamePane(h.paneQ, "renamed-pane").paneID == h.paneQ &&
                 (q = paneIn(tabByID(h.selftest(), "main"), h.paneQ)) && q->name == "renamed-pane";
        } catch (...) {
        }
        if (!ok) return failed("renamePane did not rename");
    }
    assertInvalidParams("selectTab-unknown", [&] { a.selectTab("no-such-tab"); });
    assertThrows([&a](const std::string& id) { a.selectPane(id); }, "no-such-pane", AppActionError::paneNotFound(), "selectPane");
    assertThrows([&a](const std::string& id) { a.renamePane(id, "x"); }, "no-such-pane", AppActionError::paneNotFound(),
                 "renamePane");
    // Two tabs with one name make "dup" ambiguous, and both selecting and closing by it must be
    // refused. Neither tab is removed afterwards, so they still count in later groups.
    ignore([&] { a.createTab("dup"); });
    ignore([&] { a.createTab("dup"); });
    assertInvalidParams("selectTab-ambiguous", [&] { a.selectTab("dup"); });
    assertInvalidParams("closeTab-ambiguous", [&] { a.closeTab("dup"); });
    std::string clash;
    try {
        // The new tab's name equals the fixture tab's ID. "main" now matches two different tabs,
        // and an ID match must not quietly win over the name match.
        clash = a.createTab("main").tabID;
    } catch (...) {
    }
    if (clash.empty()) return failed("could not create colliding tab");
    assertInvalidParams("closeTab-id-name-collision", [&] { a.closeTab("main"); });
    assertInvalidParams("selectTab-id-name-collision", [&] { a.selectTab("main"); });
    if (!succeeds([&] {
            // Closing by the generated ID is unambiguous. With the second tab gone, "main" refers
            // to one tab again and can be selected.
            a.closeTab(clash);
            a.selectTab("main");
        }))
        return failed("collision did not clear after closing clashing tab");
    // Leaves three tabs: the start had "main" and the auto tab, two "dup" tabs were added, the
    // clashing tab came and went, and the auto tab goes here. Its stored ID is stale from now on.
    if (!succeeds([&] { a.closeTab(h.autoTab); }) || tabByID(h.selftest(), h.autoTab))
        return failed("closeTab did not remove tab");
    return std::nullopt;
}

// MARK: workspace selection and flags

Failure workspaces(Harness& h) {
    AppActions& a = *h.actions;
    // Written straight into the box, which works because the action layer fetches the state from
    // there through its bound getter. Appending keeps the fixture's workspace first, as
    // Harness::selftest() requires.
    h.box.state.spaces.push_back(WorkspaceSpace::make(platformID, "platform", "", WorkspaceSpace::Tint::green, "/tmp/platform"));
    h.box.state.selectedSpaceID = selftestID;
    auto selection = [&h] { return h.box.state.selectedSpaceID; };
    {
        bool ok = false;
        try {
            // The workspace is named "platform", so the capital letter checks that names match
            // regardless of case.
            ok = a.selectWorkspace("Platform", std::nullopt).workspace == "platform" && selection() == platformID;
        } catch (...) {
        }
        if (!ok) return failed("selectWorkspace by name did not switch");
    }
    // The index counts from one: "1" is the first workspace, not the second.
    if (!succeeds([&] { a.selectWorkspace("1", std::nullopt); }) || selection() != selftestID)
        return failed("selectWorkspace by index did not switch");
    // Starts from the first of two workspaces, so next must reach "platform" and prev must return
    // to the first.
    succeeds([&] { a.selectWorkspace(std::nullopt, "next"); });
    if (selection() != platformID) return failed("selectWorkspace next did not advance");
    succeeds([&] { a.selectWorkspace(std::nullopt, "prev"); });
    if (selection() != selftestID) return failed("selectWorkspace prev did not go back");
    // A target and a direction exclude each other, and one of them is required; both together and
    // neither are refused, as is a name that matches nothing.
    assertInvalidParams("selectWorkspace-both", [&] { a.selectWorkspace("platform", "next"); });
    assertInvalidParams("selectWorkspace-neither", [&] { a.selectWorkspace(std::nullopt, std::nullopt); });
    assertInvalidParams("selectWorkspace-miss", [&] { a.selectWorkspace("ghost", std::nullopt); });
    {
        bool ok = false;
        try {
            // The second argument pins and the third marks as read, so true and false must give a
            // pinned, unread workspace with unreadSince set.
            auto r = a.workspaceFlag("platform", true, false);
            const WorkspaceSpace* p = spaceByID(h.box.state, platformID);
            ok = r.pinned && r.unread && p && p->pinned && p->unreadSince.has_value();
        } catch (...) {
        }
        if (!ok) return failed("workspaceFlag did not set pin+unread");
    }
    {
        bool ok = false;
        try {
            // Repeats the pin, which must stay set and not toggle, and now marks the workspace as
            // read, which must clear unreadSince.
            auto r = a.workspaceFlag("platform", true, true);
            const WorkspaceSpace* p = spaceByID(h.box.state, platformID);
            ok = r.pinned && !r.unread && p && p->pinned && !p->unreadSince.has_value();
        } catch (...) {
        }
        if (!ok) return failed("workspaceFlag re-apply not idempotent");
    }
    // With neither flag given there is nothing to change, and that is refused instead of passing
    // as a silent success.
    assertInvalidParams("workspaceFlag-noflags", [&] { a.workspaceFlag("platform", std::nullopt, std::nullopt); });
    return std::nullopt;
}

// MARK: info, resume, compare and launch placement

Failure infoAndLaunches(Harness& h) {
    AppActions& a = *h.actions;
    // Looks for one telling word and not the full text, so the wording around it may change. A
    // throw counts as not found.
    auto infoHas = [&a](const std::string& topic, const std::string& word) {
        try {
            const std::string text = a.info(topic, std::nullopt, std::nullopt).info;
            return !text.empty() && text.find(word) != std::string::npos;
        } catch (...) {
            return false;
        }
    };
    if (!infoHas("attention", "Nobody")) return failed("info attention empty-state wrong");
    if (!infoHas("sessions", "No recent sessions")) return failed("info sessions empty-state wrong");
    assertInvalidParams("info-unknown-topic", [&] { a.info("nonsense", std::nullopt, std::nullopt); });
    // paneQ is a plain terminal pane, so it exists but cannot be resumed: that is invalidParams,
    // while an unknown ID is paneNotFound.
    assertInvalidParams("resume-non-resumable", [&] { a.resumeSession(h.paneQ, std::nullopt); });
    assertThrows([&a](const std::string& id) { a.resumeSession(id, std::nullopt); }, "no-such-pane",
                 AppActionError::paneNotFound(), "resume-unknown-pane");
    // One profile is not enough for a comparison, so the list must be refused before anything is
    // launched.
    assertInvalidParams("compare-too-few", [&] { a.compare("do the thing", {"claude"}); });
    // A model makes no sense for a terminal profile, so the combination must be refused and not
    // ignored.
    assertInvalidParams("launch-model-on-terminal",
                        [&] { a.launchProfile("terminal", false, std::nullopt, "opus", false, std::nullopt, std::nullopt); });

    using Opt = std::optional<std::string>;
    // Why the last launch was refused, for a failure to say.
    std::string refused;
    // Fixes the arguments that the cases share and varies the task, the model and the calling
    // pane. A refusal gives an empty result and leaves its reason in the outer string.
    auto launch = [&a, &refused](const Opt& task, const Opt& model, const Opt& caller) -> std::optional<LaunchResult> {
        try {
            return a.launchProfile("claude", false, task, model, false, caller, std::nullopt);
        } catch (const std::exception& e) {
            refused = e.what();
        } catch (...) {
            refused = "(not an exception)";
        }
        return std::nullopt;
    };
    // Finds the launched pane in the fixture's workspace. The pointer is into the state and not
    // into the result, so a temporary result may be passed.
    auto launched = [&h](const std::optional<LaunchResult>& r) -> const AgentPane* {
        if (!r) return nullptr;
        return paneIn(tabByID(h.selftest(), r->tabID), r->paneID);
    };
    // Counted afresh at each call, and compared with an earlier count, because the workspace
    // already holds tabs from other checks.
    auto tabCount = [&h] { return h.selftest() ? h.selftest()->tabs.size() : size_t(0); };

    {
        auto r = launch(std::nullopt, "opus", std::nullopt);
        const AgentPane* pane = launched(r);
        if (!pane) return failed("launch-model-claude did not launch: " + (r ? std::string("no pane in its tab") : refused));
        std::optional<std::string> minted;
        bool found = false;
        for (const auto& t : h.box.state.transientLaunchProfiles)
            if (pane->launchProfileID && t.id == *pane->launchProfileID) minted = t.command;
        // Naming a model must create a transient profile: "claude" with "opus" gives the ID
        // mcp-claude-opus and the command claude --model opus. The pane must refer to that ID.
        for (const auto& t : h.box.state.transientLaunchProfiles)
            if (t.id == "mcp-claude-opus" && t.command == "claude --model opus") found = true;
        if (pane->launchProfileID != "mcp-claude-opus" || !found)
            return failed("launch-model-claude minted " + minted.value_or("nil"));
    }
    {
        // A model made of spaces counts as none, so the pane must keep the ordinary "claude"
        // profile.
        const AgentPane* pane = launched(launch(std::nullopt, "   ", std::nullopt));
        if (!pane) return failed("launch-blank-model did not launch");
        if (pane->launchProfileID != "claude") return failed("launch-blank-model minted a transient");
    }
    {
        succeeds([&] { a.selectTab("main"); });
        const size_t n = tabCount();
        // The caller is the pane in "main", so the launch must split that tab: same tab count,
        // caller still present, and the new pane's sourcePaneID pointing back to it.
        auto r = launch("wire the parser", std::nullopt, h.paneQ);
        const AgentPane* pane = launched(r);
        if (!pane) return failed("caller-driven launch did not launch");
        if (r->tabID != "main" || tabCount() != n || !paneIn(tabByID(h.selftest(), "main"), h.paneQ) ||
            pane->sourcePaneID != h.paneQ)
            return failed("caller-driven launch did not split beside caller (tab " + r->tabID + ", tabs " +
                          std::to_string(tabCount()) + " vs " + std::to_string(n) + ")");
    }
    {
        const size_t m = tabCount();
        // Without a caller the launch must add exactly one tab and select it, even though a task
        // is given.
        auto r = launch("human task", std::nullopt, std::nullopt);
        if (!r) return failed("human launch did not launch");
        if (r->tabID == "main" || tabCount() != m + 1 || h.selftest()->selectedTabID != r->tabID)
            return failed("human launch did not open a new selected tab");
    }
    {
        // Returns to "main" first, so that a launch which wrongly split the current tab would show
        // up as tab "main".
        succeeds([&] { a.selectTab("main"); });
        const size_t k = tabCount();
        // A caller that no longer exists is not an error; the launch must go ahead as if none had
        // been named, in a new tab.
        auto r = launch(std::nullopt, std::nullopt, std::string("no-such-pane"));
        if (!r) return failed("stale-caller launch did not launch");
        if (r->tabID == "main" || tabCount() != k + 1) return failed("stale-caller launch did not fall back to a new tab");
    }
    return std::nullopt;
}

// MARK: merge refusals, browser pane and background close

struct BrowserOutcome {
    bool done = false;
    std::optional<std::string> failure;
};

// Gives nothing when the merge is refused with the expected kind, else a line saying what
// happened. The two strings are taken by reference, so the call must be awaited in the same
// expression that creates them.
template <class F>
QCoro::Task<std::optional<std::string>> refusal(F merging, const std::string& label, AppActionError::Case expected,
                                                const std::string& expectedName) {
    try {
        // Both the call and the await lie inside the try, so a refusal is caught whichever of the
        // two raises it.
        QCoro::Task<MergeResult> task = merging();
        co_await std::move(task);
        co_return label + " did not throw";
    } catch (const AppActionError& e) {
        if (e.kind() == expected) co_return std::nullopt;
        co_return label + " threw " + e.description() + ", expected " + expectedName;
    } catch (...) {
        co_return label + " threw non-AppActionError " + describe(std::current_exception());
    }
}

// The parameters are taken by value so that they stay in the coroutine frame across suspensions.
// Each way out sets done, since the polling function waits for that flag.
QCoro::Task<> browserStep(QPointer<AppActions> a, std::string q, std::shared_ptr<BrowserOutcome> out) {
    using C = AppActionError::Case;
    // The pane is a terminal without a worktree, so there is nothing to merge and invalidParams is
    // due; the unknown pane after it must give paneNotFound.
    std::optional<std::string> first =
        co_await refusal([&] { return a->merge(q, std::nullopt); }, "merge-non-worktree", C::invalidParams, "invalidParams");
    if (first) out->failure = first;
    std::optional<std::string> second = co_await refusal([&] { return a->merge("no-such-pane", std::nullopt); },
                                                         "merge-unknown-pane", C::paneNotFound, "paneNotFound");
    if (second) out->failure = second;
    // A failed merge check ends the steps here, before a browser pane is created.
    if (out->failure) {
        out->done = true;
        co_return;
    }
    std::string paneID;
    try {
        paneID = a->createBrowserPane(std::nullopt, std::nullopt).paneID;
    } catch (...) {
    }
    if (paneID.empty()) {
        out->failure = "createBrowserPane failed";
        out->done = true;
        co_return;
    }
    try {
        // A data URL holds the whole page, so no network is needed. Its title gives browserEval a
        // known answer, and its button gives the snapshot something to outline.
        QCoro::Task<OKResult> navigating =
            a->browserNavigate(paneID, "data:text/html,<html><head><title>ok</title></head><body><button>x</button></body></html>");
        co_await std::move(navigating);
        QCoro::Task<BrowserEvalResult> evaluating = a->browserEval(paneID, "document.title");
        BrowserEvalResult title = co_await std::move(evaluating);
        if (title.value != "ok") out->failure = "browserEval title got '" + title.value + "'";
        QCoro::Task<BrowserSnapshotResult> snapping = a->browserSnapshot(paneID);
        BrowserSnapshotResult snapshot = co_await std::move(snapping);
        if (snapshot.outline.empty()) out->failure = "browserSnapshot empty";
    } catch (...) {
        out->failure = "browser method threw " + describe(std::current_exception());
    }
    // Set last, after the failure text, so the polling loop sees a finished outcome.
    out->done = true;
}

Failure mergesBrowserAndBackgroundClose(Harness& h) {
    AppActions& a = *h.actions;
    // Shared ownership, because the coroutine may still hold the outcome when the wait below gives
    // up.
    auto outcome = std::make_shared<BrowserOutcome>();
    auto running = browserStep(QPointer<AppActions>(&a), h.paneQ, outcome);
    // Bounds the wait to 15 seconds on a clock that does not jump when the system time is changed.
    // The loop must keep turning events, or the suspended coroutine could not resume.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!outcome->done && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!outcome->done) return failed(outcome->failure.value_or("browser timeout"));
    if (outcome->failure) return failed(*outcome->failure);

    // The new pane must belong to the fixture's workspace, so that workspace is selected before
    // the split.
    h.box.state.selectedSpaceID = selftestID;
    std::string b;
    try {
        b = a.splitPane("vertical", "terminal").paneID;
    } catch (...) {
        return failed("could not create a pane in the other workspace");
    }
    const WorkspaceSpace* platform = spaceByID(h.box.state, platformID);
    // Remembers which tab the user would be looking at, for comparison after the background close.
    const std::optional<std::string> platformTab = platform ? std::optional(platform->selectedTabID) : std::nullopt;
    // Switches away, so that the pane about to be closed lies in a workspace that is not on
    // screen. Closing it must move neither the selected workspace nor that workspace's selected
    // tab.
    h.box.state.selectedSpaceID = platformID;
    if (!succeeds([&] { a.closePane(b); })) return failed("closePane on another workspace's pane threw");
    if (h.box.state.selectedSpaceID != platformID) return failed("closePane moved the view to " + h.box.state.selectedSpaceID);
    // Looked up again because the close may have replaced the state that the earlier pointer
    // referred to.
    platform = spaceByID(h.box.state, platformID);
    const std::optional<std::string> after = platform ? std::optional(platform->selectedTabID) : std::nullopt;
    if (after != platformTab) return failed("closePane changed the user's selected tab");
    const WorkspaceSpace* selftest = spaceByID(h.box.state, selftestID);
    // A missing workspace counts as a failure and not as a closed pane. Each of its tabs is
    // searched, so a pane moved to another tab would be noticed.
    bool gone = selftest != nullptr;
    if (selftest)
        for (const auto& t : selftest->tabs)
            if (paneIn(&t, b)) gone = false;
    if (!gone) return failed("the background pane was not actually closed");
    return std::nullopt;
}

// Reuses an application object if the process already has one. Otherwise the browser engine is set
// up before the application is constructed.
void ensureApplication() {
    if (qApp) return;
    // QGuiApplication keeps referring to argc and argv after its constructor returns, so they are
    // static and not locals.
    static int argc = 1;
    static char name[] = "Kestrune";
    static char* argv[] = {name, nullptr};
    BrowserController::initializeEngine();
    new QGuiApplication(argc, argv);
}

}  // namespace

int run() {
    ensureApplication();

    {
        // Before any binding, an action must fail with the unbound error. The instance has its own
        // scope and is gone before the real harness is built.
        AppActions unbound(QtScheduler::shared());
        try {
            unbound.listWorkspaces();
            std::fprintf(stderr, "appactions self-test failed; unbound listWorkspaces did not throw\n");
            return 1;
        } catch (const AppActionError& e) {
            if (e.kind() != AppActionError::Case::unbound) {
                std::fprintf(stderr, "appactions self-test failed; unbound threw wrong error %s\n", e.description().c_str());
                return 1;
            }
        } catch (...) {
            std::fprintf(stderr, "appactions self-test failed; unbound threw non-AppActionError %s\n",
                         describe(std::current_exception()).c_str());
            return 1;
        }
    }

    // Launches go into the workspace's folder, which must exist.
    std::error_code made;
    // Returns true only if the folder was created by this call. One that already existed is
    // therefore left in place by the guard below.
    const bool createdFolder = std::filesystem::create_directories(selftestID, made);
    auto removeFolder = qScopeGuard([createdFolder] {
        std::error_code ignored;
        if (createdFolder) std::filesystem::remove_all(selftestID, ignored);
    });
    // Declared after the folder guard, so on return the harness is torn down before the folder is
    // removed.
    Harness h;
    h.box.state = fixtureState();
    h.usage = std::make_unique<UsageTracker>(SessionRegistry::shared(), SessionDiscovery::defaultClaudeProjectsRoot());
    h.actions = std::make_unique<AppActions>(QtScheduler::shared());
    StateBox* box = &h.box;
    // The getter hands out a copy of the state and the setter replaces the box's state whole. Both
    // hold a plain pointer to the box, so the harness must stay where it is while the layer is
    // bound.
    h.actions->bind({[box] { return box->state; }, [box](const WorkspaceState& s) { box->state = s; }}, &h.hosts,
                    AgentLaunchProfile::defaultProfiles());
    h.actions->bindBrowsers(&h.browsers);
    h.actions->bindUsage(h.usage.get());

    // The order matters: the first group makes the pane that the second closes, the fourth makes
    // the pane that the last two use, and the fifth adds the second workspace that the last one
    // switches to.
    for (const std::function<Failure()>& group : std::vector<std::function<Failure()>>{
             [&] { return firstChecks(h); },
             [&] { return waitingAndClosing(h); },
             [] { return guardAndLedger(); },
             [&] { return tabsAndPanes(h); },
             [&] { return workspaces(h); },
             [&] { return infoAndLaunches(h); },
             [&] { return mergesBrowserAndBackgroundClose(h); },
         })
        if (Failure failure = group()) {
            std::fprintf(stderr, "%s\n", failure->c_str());
            std::fflush(stderr);
            return 1;
        }
    std::printf("appactions self-test passed\n");
    std::fflush(stdout);
    return 0;
}

}  // namespace kestrune::AppActionsSelfTest
