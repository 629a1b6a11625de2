/*
 * Turns one JSON-RPC request line into one reply line, by way of a table that maps each method to
 * its handler. handle() parses the line, decodes the header, awaits the handler and encodes either
 * its result or its failure. handleOffMain() answers a subset of methods from the state the window
 * publishes, and returns nothing when the request has to go through handle(). Handlers reach the
 * window through the binding set by bind(); until then readState() and writeState() throw the
 * unbound error. Agent approvals suspend their request until the broker decides.
 */
#include "Automation/AppActions.h"
#include "Panes/CheckpointQueue.h"
#include "Automation/AppActionTable.h"

#include "Panes/UsageTracker.h"

#include <QTimer>
#include <coroutine>

#include <qcoro/qcorotimer.h>

#include "Browser/BrowserController.h"
#include "ChatPanes/ChatPaneStore.h"
#include "Platform/AppCommands.h"
#include "Automation/AutomationServices.h"
#include "MainWindow/WindowModel.h"
#include "Panes/AgentStatusCenter.h"
#include "Panes/PaneHostStore.h"
#include "Panes/SessionRegistry.h"
#include "Panes/TerminalHost.h"
#include "Platform/QtScheduler.h"
#include "Support/AppPaths.h"
#include "Support/UUID.h"
#include "Support/Unicode.h"

namespace kestrune {

namespace {

// Returns an empty string when encoding throws, which handleOffMain() takes as a cue to decline
// the request.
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

// Resumes its coroutine on the next turn of the event loop once the broker answers, so the
// broker's own call has returned before the action goes on.
struct DecisionWait {
    // Shared because the broker's callback holds a copy of the DecisionWait while the coroutine
    // awaits another; both must see the same decision and handle.
    struct State {
        std::optional<AgentApprovalDecision> decision;
        std::coroutine_handle<> waiting;
    };
    std::shared_ptr<State> state = std::make_shared<State>();

    void deliver(AgentApprovalDecision d) const {
        state->decision = d;
        // Taking the handle out before scheduling means a second delivery finds none and cannot
        // resume the coroutine twice. With no coroutine suspended yet, only the decision is stored
        // and await_ready() then skips the suspension.
        if (auto h = std::exchange(state->waiting, {}))
            QTimer::singleShot(0, qApp, [h] { h.resume(); });
    }
    bool await_ready() const { return state->decision.has_value(); }
    void await_suspend(std::coroutine_handle<> h) const { state->waiting = h; }
    AgentApprovalDecision await_resume() const { return *state->decision; }
};

}  // namespace

// Created on first use and never deleted, so it lasts until the process ends.
AppActions& AppActions::shared() {
    // The hooks' requests wait where the chat panes' approval cards look for them.
    static auto* actions = new AppActions(QtScheduler::shared(), ChatPaneStore::sharedBroker()());
    return *actions;
}

AppActions::AppActions(Scheduler& scheduler, QObject* parent) : AppActions(scheduler, nullptr, parent) {}

AppActions::AppActions(Scheduler& scheduler, ApprovalBroker& approvals, QObject* parent)
    : AppActions(scheduler, &approvals, parent) {}

// The other constructors end here. A null broker means this object creates and owns one with the
// 300-second timeout. approvals_ reads ownApprovals_, so ownApprovals_ must stay declared before
// it in the class.
AppActions::AppActions(Scheduler& scheduler, ApprovalBroker* approvals, QObject* parent)
    : QObject(parent),
      worktreesRoot((AppPaths::instanceRoot() / "worktrees").string()),
      ownApprovals_(approvals ? nullptr : std::make_unique<ApprovalBroker>(scheduler, approvalTimeout)),
      approvals_(approvals ? approvals : ownApprovals_.get()),
      checkpoints_(std::make_unique<CheckpointQueue>()) {
    // These three hooks are defaults that the owner may replace after construction; sessionRecords
    // and reportStatus are tested before use, so they may also be emptied.
    sessionRecords = [] { return AgentSessionStore().load(Date{}); };
    recordClosed = [](const std::string& paneID) { SessionRegistry::shared().recordClosed(paneID); };
    reportStatus = [](const std::string& paneID, AgentPane::Status status) {
        if (auto& report = AgentStatusCenter::shared().onStatus) report(paneID, status);
    };
    // A plan page written again after its file changed shows in its pane without a tab switch.
    connect(&AppCommands::shared(), &AppCommands::planViewUpdated, this,
            [this](const QString& planPath) { reloadPlanPane(planPath.toStdString()); });
}

// Filters by exact folder and optional kind, sorts, then cuts. With a limit of 2, records created
// at 10, 30 and 20 come back as 30 and 20.
std::vector<AgentSessionRecord> AppActions::recentSessions(const std::string& cwd, size_t limit,
                                                           std::optional<AgentPane::Kind> kind) const {
    std::vector<AgentSessionRecord> matching;
    if (sessionRecords)
        for (auto& r : sessionRecords())
            if (r.cwd == cwd && (!kind || r.agentKind == *kind)) matching.push_back(std::move(r));
    // The stable sort keeps records with equal creation times in the order they were loaded.
    std::stable_sort(matching.begin(), matching.end(),
                     [](const AgentSessionRecord& a, const AgentSessionRecord& b) { return a.createdAt > b.createdAt; });
    if (matching.size() > limit) matching.resize(limit);
    return matching;
}

// Defined here because the header only forward-declares CheckpointQueue, and destroying the
// unique_ptr needs the complete type.
AppActions::~AppActions() = default;

void AppActions::bind(StateBinding state, PaneHostStore* hosts, std::vector<AgentLaunchProfile> profiles) {
    state_ = std::move(state);
    hosts_ = hosts;
    {
        // A bare binding publishes nothing: every request runs on the GUI thread.
        std::lock_guard lock(publishedMutex_);
        publishedState_.reset();
        publishedHosts_.reset();
    }
    // Keeps a fixed copy of the list, unlike the window binding, whose function is called again at
    // each request.
    launchProfiles_ = [profiles = std::move(profiles)] { return profiles; };
}

// An unset function and an empty list both fall back to the built-in profiles.
std::vector<AgentLaunchProfile> AppActions::launchProfiles() const {
    auto profiles = launchProfiles_ ? launchProfiles_() : std::vector<AgentLaunchProfile>{};
    return profiles.empty() ? AgentLaunchProfile::defaultProfiles() : profiles;
}

void AppActions::bind(WindowModel& window, std::function<std::vector<AgentLaunchProfile>()> profiles) {
    // The closures hold the window weakly: once it is destroyed, reads give an empty state and
    // writes do nothing.
    QPointer<WindowModel> w(&window);
    StateBinding binding{
        [w] { return w ? w->state() : WorkspaceState{}; },
        [w](const WorkspaceState& s) {
            if (w) w->change([&](WorkspaceState& state) { state = s; });
        },
    };
    // Must come first: the plain bind clears the published pointers and replaces the launch
    // profiles, both of which are set again below.
    bind(std::move(binding), &window.hosts(), {});
    {
        std::lock_guard lock(publishedMutex_);
        publishedState_ = window.publishedState();
        publishedHosts_ = window.hosts().directory();
    }
    launchProfiles_ = std::move(profiles);
    bindBrowsers(&window.browsers());
    bindUsage(window.usageTracker());
}

void AppActions::bindUsage(UsageTracker* usage) { usage_ = usage; }

// Returns a copy, so changes to it reach the window only through writeState().
WorkspaceState AppActions::readState() const {
    if (!state_.get) throw AppActionError::unbound();
    return state_.get();
}

void AppActions::writeState(const WorkspaceState& state) {
    if (!state_.set) throw AppActionError::unbound();
    state_.set(state);
}

namespace {

// Null stands for a line that is not valid JSON; both handle() and handleOffMain() test for it.
std::shared_ptr<const Json> parsedLine(const std::string& line) {
    auto parsed = parseJSON(line);
    return parsed ? std::make_shared<const Json>(std::move(*parsed)) : nullptr;
}

}  // namespace

QCoro::Task<std::string> AppActions::handle(std::string requestLine, ClientPresence client) {
    // Parsed in its own statement, since the next one moves the line away.
    auto request = parsedLine(requestLine);
    co_return co_await handle(std::move(requestLine), std::move(request), client);
}

QCoro::Task<std::string> AppActions::handle(std::string requestLine, std::shared_ptr<const Json> request,
                                            ClientPresence client) {
    // Without parsed JSON the id can only be looked for in the raw text.
    if (!request)
        co_return errorReplyLine(rawRequestID(requestLine), RPCError(code(AutomationErrorCode::parseError), "parse error"));
    auto header = decodeJSON<RPCHeader>(*request);
    // The JSON is valid here but has no usable header, so the id is read from the parsed value
    // instead.
    if (!header) co_return encodeError(readableRequestID(*request), code(AutomationErrorCode::parseError), "parse error");
    // A request without an id is answered with id 0.
    int64_t id = header->id.value_or(0);
    auto method = automationMethod(header->method);
    if (!method)
        co_return encodeError(id, code(AutomationErrorCode::methodNotFound), "method not found: " + header->method);
    int64_t failureCode = 0;
    std::string failure;
    try {
        const AppActionTable::Entry* entry = methodTable().find(*method);
        if (!entry) throw std::runtime_error("no handler for " + header->method);
        // The handler's own exceptions surface at this co_await, whether it throws before or after
        // suspending, and become error replies below.
        Json result = co_await (*entry)(*this, *request, client);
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

// The lock guards the two pointers against a rebinding; the atomic load picks up the state last
// published. The caller then holds shared pointers and needs no lock while reading.
AppActionSnapshot AppActions::snapshot() const {
    std::lock_guard lock(publishedMutex_);
    if (!publishedState_ || !publishedHosts_) return {};
    return {publishedState_->load(), publishedHosts_};
}

std::optional<std::string> AppActions::handleOffMain(const std::string& requestLine) const {
    return handleOffMain(requestLine, parsedLine(requestLine));
}

std::optional<std::string> AppActions::handleOffMain([[maybe_unused]] const std::string& requestLine,
                                                     const std::shared_ptr<const Json>& request) const {
    // Whatever this path cannot answer as handle() would (bad requests among them) goes there.
    if (!request) return std::nullopt;
    auto header = decodeJSON<RPCHeader>(*request);
    if (!header) return std::nullopt;
    auto method = automationMethod(header->method);
    if (!method) return std::nullopt;
    const AppActionTable::OffMainEntry* entry = methodTable().findOffMain(*method);
    if (!entry) return std::nullopt;
    // Taken once, so the whole request is answered from a single state even if the window changes
    // meanwhile.
    AppActionSnapshot published = snapshot();
    if (!published.state || !published.hosts) return std::nullopt;
    int64_t id = header->id.value_or(0);
    try {
        std::optional<Json> result = (*entry)(published, *request);
        // The handler itself may decline after looking at the request.
        if (!result) return std::nullopt;
        std::string reply = encodeReply(id, std::move(*result));
        if (reply.empty()) return std::nullopt;
        return reply;
    } catch (const AppActionError& e) {
        // An AppActionError is a final answer and is sent as it is; any other exception returns
        // nothing, and handle() then runs the request afresh.
        return encodeError(id, e.code(), e.message());
    } catch (...) {
        return std::nullopt;
    }
}

const AppActionTable& AppActions::methodTable() {
    // Built once, on first use. Initialisation of a function-local static is thread-safe, which
    // matters because handleOffMain() may get here from another thread; afterwards the table is
    // only read.
    static const AppActionTable table = [] {
        AppActionTable t;
        bindSessionMethods(t);
        bindStructureMethods(t);
        bindWorkMethods(t);
        bindBrowserMethods(t);
        bindOffMainMethods(t);
        return t;
    }();
    return table;
}

void AppActions::bindSessionMethods(AppActionTable& t) {
    using M = AutomationMethod;
    // Reads no window state, so it answers even before a window is bound.
    t.bind<M::capabilities>([](AppActions&, NoParams) {
        return CapabilitiesResult{AutomationWire::schemaVersion, AutomationWire::methodNames()};
    });
    t.bind<M::agentApproval>(&AppActions::agentApproval);
}

QCoro::Task<AgentApprovalResult> AppActions::agentApproval(AgentApprovalParams params, ClientPresence client) {
    // A hook may ask before a window is bound: the request is parked for the pane's card. Once
    // the window's state is known, a pane it does not hold has no card to answer on, so the
    // request is refused at once rather than left to time out.
    if (state_.get && !findPane(params.paneID, readState())) throw AppActionError::paneNotFound();
    std::string id = uuid::make();
    DecisionWait wait;
    // The callback may run inside this very call, before anything awaits; the decision is then
    // kept in the shared state.
    approvals_->request(id, params.tool, params.detail, params.paneID, [wait](AgentApprovalDecision d) { wait.deliver(d); });
    // A card that waits is a question to the user like any other: the pane is blocked until it
    // is answered (a standing grant answers at once and asks nothing).
    bool asks = false;
    // Only a request still pending after the call is really asking the user.
    for (const auto& p : approvals_->pending()) asks = asks || p.id == id;
    if (asks && reportStatus) reportStatus(params.paneID, AgentPane::Status::blocked);
    // A hook that gave up is answered no; the request does not linger for the user.
    QTimer watch;
    // Denying through the broker runs the same callback as a user's answer, so the coroutine
    // resumes by its usual path. The timer lives in the coroutine's frame and stops when that
    // ends.
    QObject::connect(&watch, &QTimer::timeout, this, [this, id, client] {
        if (client.isGone()) approvals_->resolve(id, AgentApprovalDecision::deny);
    });
    watch.start(200);
    AgentApprovalDecision decision = co_await wait;
    if (asks && reportStatus && state_.get) {
        auto pane = findPane(params.paneID, readState());
        // Set back to running only if the pane is still blocked; a status that arrived during the
        // wait is kept.
        if (pane && pane->status == AgentPane::Status::blocked) reportStatus(params.paneID, AgentPane::Status::running);
    }
    co_return AgentApprovalResult{std::string(agentApprovalDecisionNames().name(decision))};
}

}  // namespace kestrune
