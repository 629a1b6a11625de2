#include "Automation/AppActions.h"
#include "Panes/CheckpointQueue.h"

#include "Panes/UsageTracker.h"

#include <QTimer>
#include <coroutine>

#include <qcoro/qcorotimer.h>

#include "Browser/BrowserController.h"
#include "Automation/AutomationServices.h"
#include "MainWindow/WindowModel.h"
#include "Panes/PaneHostStore.h"
#include "Panes/TerminalHost.h"
#include "Platform/QtScheduler.h"
#include "Support/AppPaths.h"
#include "Support/UUID.h"
#include "Support/Unicode.h"

namespace kestrune {

namespace {

std::string encodeReply(int64_t id, Json result) {
    try {
        return encodeJSON(Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
    } catch (...) {
        return {};
    }
}

std::string encodeError(int64_t id, int64_t code, const std::string& message) {
    try {
        return encodeJSON(Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", toJSON(RPCError(code, message))}});
    } catch (...) {
        return {};
    }
}

template <AutomationMethod M>
typename MethodRecords<M>::Params paramsOf(const Json& request) {
    auto params = AutomationWire::decodeParams<typename MethodRecords<M>::Params>(request);
    if (!params) throw AppActionError::invalidParams(params.error().message);
    return std::move(*params);
}

// Resumes its coroutine on the next turn of the event loop once the broker answers, so the
// broker's own call has returned before the action goes on.
struct DecisionWait {
    struct State {
        std::optional<AgentApprovalDecision> decision;
        std::coroutine_handle<> waiting;
    };
    std::shared_ptr<State> state = std::make_shared<State>();

    void deliver(AgentApprovalDecision d) const {
        state->decision = d;
        if (auto h = std::exchange(state->waiting, {}))
            QTimer::singleShot(0, qApp, [h] { h.resume(); });
    }
    bool await_ready() const { return state->decision.has_value(); }
    void await_suspend(std::coroutine_handle<> h) const { state->waiting = h; }
    AgentApprovalDecision await_resume() const { return *state->decision; }
};

}  // namespace

AppActions& AppActions::shared() {
    static auto* actions = new AppActions(QtScheduler::shared());
    return *actions;
}

AppActions::AppActions(Scheduler& scheduler, QObject* parent)
    : QObject(parent),
      worktreesRoot((AppPaths::instanceRoot() / "worktrees").string()),
      approvals_(scheduler, approvalTimeout),
      checkpoints_(std::make_unique<CheckpointQueue>()) {
    sessionRecords = [] { return AgentSessionStore().load(Date{}); };
}

std::vector<AgentSessionRecord> AppActions::recentSessions(const std::string& cwd, size_t limit) const {
    std::vector<AgentSessionRecord> matching;
    if (sessionRecords)
        for (auto& r : sessionRecords())
            if (r.cwd == cwd) matching.push_back(std::move(r));
    std::stable_sort(matching.begin(), matching.end(),
                     [](const AgentSessionRecord& a, const AgentSessionRecord& b) { return a.createdAt > b.createdAt; });
    if (matching.size() > limit) matching.resize(limit);
    return matching;
}

AppActions::~AppActions() = default;

void AppActions::bind(StateBinding state, PaneHostStore* hosts, std::vector<AgentLaunchProfile> profiles) {
    state_ = std::move(state);
    hosts_ = hosts;
    launchProfiles_ = [profiles = std::move(profiles)] { return profiles; };
}

std::vector<AgentLaunchProfile> AppActions::launchProfiles() const {
    auto profiles = launchProfiles_ ? launchProfiles_() : std::vector<AgentLaunchProfile>{};
    return profiles.empty() ? AgentLaunchProfile::defaultProfiles() : profiles;
}

void AppActions::bind(WindowModel& window, std::function<std::vector<AgentLaunchProfile>()> profiles) {
    QPointer<WindowModel> w(&window);
    StateBinding binding{
        [w] { return w ? w->state() : WorkspaceState{}; },
        [w](const WorkspaceState& s) {
            if (w) w->change([&](WorkspaceState& state) { state = s; });
        },
    };
    bind(std::move(binding), &window.hosts(), {});
    launchProfiles_ = std::move(profiles);
    bindBrowsers(&window.browsers());
    bindUsage(window.usageTracker());
}

void AppActions::bindUsage(UsageTracker* usage) { usage_ = usage; }

WorkspaceState AppActions::readState() const {
    if (!state_.get) throw AppActionError::unbound();
    return state_.get();
}

void AppActions::writeState(const WorkspaceState& state) {
    if (!state_.set) throw AppActionError::unbound();
    state_.set(state);
}

QCoro::Task<std::string> AppActions::handle(std::string requestLine, ClientPresence client) {
    auto request = parseJSON(requestLine);
    if (!request) co_return encodeError(0, code(AutomationErrorCode::parseError), "parse error");
    auto header = decodeJSON<RPCHeader>(*request);
    if (!header) co_return encodeError(0, code(AutomationErrorCode::parseError), "parse error");
    int64_t id = header->id.value_or(0);
    auto method = automationMethod(header->method);
    if (!method)
        co_return encodeError(id, code(AutomationErrorCode::methodNotFound), "method not found: " + header->method);
    int64_t failureCode = 0;
    std::string failure;
    try {
        Json result = co_await dispatch(*method, *request, client);
        co_return encodeReply(id, std::move(result));
    } catch (const AppActionError& e) {
        failureCode = e.code();
        failure = e.message();
    } catch (const std::exception& e) {
        failureCode = code(AutomationErrorCode::internalError);
        failure = e.what();
    } catch (...) {
        failureCode = code(AutomationErrorCode::internalError);
        failure = "internal error";
    }
    co_return encodeError(id, failureCode, failure);
}

QCoro::Task<Json> AppActions::dispatch(AutomationMethod method, const Json& request, ClientPresence client) {
    using M = AutomationMethod;
    switch (method) {
    case M::listWorkspaces: co_return toJSON(listWorkspaces());
    case M::createTab: co_return toJSON(createTab(paramsOf<M::createTab>(request).name));
    case M::splitPane: {
        auto p = paramsOf<M::splitPane>(request);
        co_return toJSON(splitPane(p.layout, p.kind));
    }
    case M::launchProfile: {
        auto p = paramsOf<M::launchProfile>(request);
        co_return toJSON(launchProfile(p.profile, p.worktree.value_or(false), p.task, p.model, false, p.callerPaneID,
                                       std::nullopt));
    }
    case M::sendText: {
        auto p = paramsOf<M::sendText>(request);
        if (!isBound()) throw AppActionError::unbound();
        std::string id = resolvePaneReference(p.paneID, readState());
        co_await settledHost(id);
        co_return toJSON(sendText(id, p.text, p.submit.value_or(false)));
    }
    case M::readScreen: {
        auto p = paramsOf<M::readScreen>(request);
        if (!isBound()) throw AppActionError::unbound();
        std::string id = resolvePaneReference(p.paneID, readState());
        co_await settledHost(id);
        co_return toJSON(readScreen(id, p.lines));
    }
    case M::paneStatus: {
        std::string reference = paramsOf<M::paneStatus>(request).paneID;
        co_return toJSON(paneStatus(resolvePaneReference(reference, readState())));
    }
    case M::waitIdle: {
        auto p = paramsOf<M::waitIdle>(request);
        int64_t timeout = p.timeoutSeconds.value_or(defaultWaitSeconds);
        if (p.paneIDs && !p.paneIDs->empty()) co_return toJSON(co_await waitIdle(*p.paneIDs, timeout, client));
        if (p.paneID && !p.paneID->empty()) co_return toJSON(co_await waitIdle(*p.paneID, timeout, client));
        throw AppActionError::invalidParams("waitIdle needs paneID or paneIDs");
    }
    case M::closePane: co_return toJSON(closePane(paramsOf<M::closePane>(request).paneID));
    case M::closeTab: co_return toJSON(closeTab(paramsOf<M::closeTab>(request).tab));
    case M::selectTab: co_return toJSON(selectTab(paramsOf<M::selectTab>(request).tab));
    case M::selectWorkspace: {
        auto p = paramsOf<M::selectWorkspace>(request);
        co_return toJSON(selectWorkspace(p.workspace, p.direction));
    }
    case M::workspaceFlag: {
        auto p = paramsOf<M::workspaceFlag>(request);
        co_return toJSON(workspaceFlag(p.workspace, p.pinned, p.read));
    }
    case M::renameTab: {
        auto p = paramsOf<M::renameTab>(request);
        co_return toJSON(renameTab(p.tab, p.name));
    }
    case M::selectPane: co_return toJSON(selectPane(paramsOf<M::selectPane>(request).paneID));
    case M::renamePane: {
        auto p = paramsOf<M::renamePane>(request);
        co_return toJSON(renamePane(p.paneID, p.name));
    }
    case M::merge: {
        auto p = paramsOf<M::merge>(request);
        co_return toJSON(co_await merge(p.paneID, p.message, client));
    }
    case M::createPR: {
        auto p = paramsOf<M::createPR>(request);
        co_return toJSON(co_await createPR(p.paneID, p.title));
    }
    case M::resumeSession: {
        auto p = paramsOf<M::resumeSession>(request);
        co_return toJSON(resumeSession(p.paneID, p.sessionIndex));
    }
    case M::compare: {
        auto p = paramsOf<M::compare>(request);
        co_return toJSON(compare(p.task, p.profiles));
    }
    case M::info: {
        auto p = paramsOf<M::info>(request);
        co_return toJSON(info(p.topic, p.paneID, p.workspace));
    }
    case M::capabilities: co_return toJSON(CapabilitiesResult{AutomationWire::schemaVersion, AutomationWire::methodNames()});
    case M::createBrowserPane:
    case M::browserNavigate:
    case M::browserSnapshot:
    case M::browserClick:
    case M::browserType:
    case M::browserEval:
    case M::browserScreenshot: co_return co_await dispatchBrowser(method, request);
    case M::workflowList: co_return toJSON(workflowList(paramsOf<M::workflowList>(request).workspace));
    case M::workflowRun: {
        auto p = paramsOf<M::workflowRun>(request);
        co_return toJSON(workflowRun(p.boardID, p.board, p.workspace));
    }
    case M::workflowStatus: {
        auto p = paramsOf<M::workflowStatus>(request);
        co_return toJSON(workflowStatus(p.runID, p.boardID, p.workspace));
    }
    case M::branchStatus: co_return toJSON(branchStatus(paramsOf<M::branchStatus>(request).paneID));
    case M::screenshotPane: {
        auto p = paramsOf<M::screenshotPane>(request);
        auto pane = findPane(p.paneID, readState());
        if (pane && pane->kind == AgentPane::Kind::browser) {
            auto browser = runningBrowser(p.paneID);
            std::string png = co_await browser->screenshot();
            co_return toJSON(ScreenshotPaneResult{png});
        }
        co_return toJSON(screenshotPane(p.paneID));
    }
    case M::planOpen: co_return toJSON(planOpen(paramsOf<M::planOpen>(request).path));
    case M::planClaim: {
        auto p = paramsOf<M::planClaim>(request);
        co_return toJSON(planClaim(p.plan, p.task, p.callerPaneID));
    }
    case M::workflowCancel: {
        auto p = paramsOf<M::workflowCancel>(request);
        co_return toJSON(workflowCancel(p.runID, p.workspace));
    }
    case M::agentApproval: co_return toJSON(co_await agentApproval(paramsOf<M::agentApproval>(request), client));
    }
    throw AppActionError::invalidParams("missing or invalid params");
}

QCoro::Task<AgentApprovalResult> AppActions::agentApproval(AgentApprovalParams params, ClientPresence client) {
    // Needs neither the window nor an existing pane: a hook may ask before the window is shown,
    // and the request is parked under the id it gives.
    std::string id = uuid::make();
    DecisionWait wait;
    approvals_.request(id, params.tool, params.detail, params.paneID, [wait](AgentApprovalDecision d) { wait.deliver(d); });
    // A hook that gave up is answered no; the request does not linger for the user.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, this, [this, id, client] {
        if (client.isGone()) approvals_.resolve(id, AgentApprovalDecision::deny);
    });
    watch.start(200);
    AgentApprovalDecision decision = co_await wait;
    co_return AgentApprovalResult{std::string(agentApprovalDecisionNames().name(decision))};
}

}  // namespace kestrune
