#include "WorkflowEngine/WorkflowScheduler.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <QCoroFuture>
#include <QCoroSignal>
#include <QCoroTask>
#include <QThreadPool>
#include <atomic>
#include <nlohmann/json.hpp>

#include "Platform/PoolWork.h"
#include "Support/AppPaths.h"
#include "Support/AtomicFile.h"
#include "Support/JSON.h"
#include "Support/Log.h"
#include "Workflow/WorkflowPlanner.h"
#include "Workflow/WorkflowRun.h"
#include "Workflow/WorkflowServices.h"
#include "Workspace/WorkspaceState.h"

namespace kestrune {

namespace {

constexpr const char* component = "WorkflowScheduler";

std::atomic<int> liveLoops{0};

// Runs `fn` on the GUI thread and waits for it; directly when already there or when the process
// has no application object.
void onMainThread(const std::function<void()>& fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(app, [&fn] { fn(); }, Qt::BlockingQueuedConnection);
}

// Only the form the writer produces: "2026-03-02T07:30:00Z".
std::optional<Date> parseWholeSecondUTC(std::string_view text) {
    if (text.size() != 20 || text[10] != 'T' || text[19] != 'Z') return std::nullopt;
    return dates::parseISO8601(text);
}

}  // namespace

// One loop: a coroutine on the GUI thread that sleeps on this timer between ticks; cancelling
// fires the timer at once so the loop ends without waiting out its sleep.
struct WorkflowScheduler::LoopControl {
    // Deleted later: the loop may end inside the timer's own timeout.
    QTimer* timer = new QTimer;
    bool cancelled = false;

    LoopControl() { timer->setSingleShot(true); }
    ~LoopControl() { timer->deleteLater(); }
    LoopControl(const LoopControl&) = delete;
    LoopControl& operator=(const LoopControl&) = delete;
    void cancel() {
        cancelled = true;
        timer->start(0);
    }
    bool isCancelled() const { return cancelled; }
};

struct WorkflowScheduler::Core {
    std::filesystem::path stateURL;
    std::chrono::seconds cooldown;
    mutable std::mutex lock;  // guards loop and lastFired
    std::shared_ptr<LoopControl> loop;
    std::map<std::string, Date> lastFired;

    std::map<std::string, Date> copyLastFired() const {
        std::lock_guard guard(lock);
        return lastFired;
    }

    void tick(const ProjectsProvider& projects, Date now,
              const std::function<WorkflowScheduling::Calendar()>& currentCalendar) {
        std::vector<std::string> paths = projects ? projects() : std::vector<std::string>{};
        bool fired = false;
        for (const auto& project : paths) {
            std::vector<WorkflowBoard> boards;
            onMainThread([&] {
                if (auto store = WorkflowServices::shared().store) boards = store->boards(project);
            });
            for (const auto& board : boards) {
                auto due = WorkflowScheduling::dueCronNodeIDs(board, now, copyLastFired(), cooldown, currentCalendar());
                for (const auto& nodeID : due) {
                    bool busy = false;
                    onMainThread([&] {
                        auto runner = WorkflowServices::shared().runner;
                        if (!runner) return;
                        auto active = runner->activeRun(board.id);
                        busy = active && (active->state == WorkflowRunState::pending ||
                                          active->state == WorkflowRunState::running);
                    });
                    // A later tick in the same minute tries again.
                    if (busy) continue;
                    WorkflowBoard target = WorkflowPlanner::triggeredSubgraph(nodeID, board).value_or(board);
                    bool refused = false;
                    onMainThread([&] {
                        if (auto runner = WorkflowServices::shared().runner)
                            refused = runner->start(target, project, "cron").empty();
                    });
                    // A refused start is not a firing: a later tick of the minute tries again.
                    if (refused) {
                        log::info(component, "start refused for cron node " + nodeID + " on board " + board.id);
                        continue;
                    }
                    {
                        std::lock_guard guard(lock);
                        lastFired[nodeID] = now;
                    }
                    fired = true;
                    log::info(component, "fired cron node " + nodeID + " on board " + board.id);
                }
            }
        }
        if (fired) saveState(copyLastFired(), stateURL);
    }
};

namespace {

// The listing's own thread, kept between ticks: a pool thread that expired between two ticks
// would be started and ended again every interval while the application sits idle.
QThreadPool& listingPool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1);
        p->setExpiryTimeout(-1);
        return p;
    }();
    return *pool;
}

// Ticks at once, then every interval, until cancelled. The projects are listed on a pool thread
// (the provider may read files); the boards are read and runs started here, on the GUI thread.
QCoro::Task<> runLoop(std::weak_ptr<WorkflowScheduler::Core> weak,
                      std::shared_ptr<WorkflowScheduler::LoopControl> control,
                      WorkflowScheduler::ProjectsProvider projects) {
    while (!control->isCancelled()) {
        // A listing that fails is an empty one: this tick runs nothing, the next one tries again.
        QFuture<std::vector<std::string>> listing =
            onPoolOr(std::vector<std::string>{}, [projects] { return projects ? projects() : std::vector<std::string>{}; },
                     listingPool(), "WorkflowScheduler");
        std::vector<std::string> paths = co_await listing;
        if (control->isCancelled()) break;
        if (auto core = weak.lock())
            core->tick([&paths] { return paths; }, dates::now(), [] { return WorkflowScheduling::localCalendar(); });
        else
            break;
        control->timer->start(std::chrono::duration_cast<std::chrono::milliseconds>(WorkflowScheduler::tickInterval));
        co_await qCoro(control->timer, &QTimer::timeout);
    }
    liveLoops.fetch_sub(1);
}

}  // namespace

WorkflowScheduler::WorkflowScheduler(std::filesystem::path stateURL, std::chrono::seconds cooldown)
    : core_(std::make_shared<Core>()) {
    core_->stateURL = std::move(stateURL);
    core_->cooldown = cooldown;
    core_->lastFired = loadState(core_->stateURL).lastFired;
}

WorkflowScheduler::~WorkflowScheduler() { stop(); }

std::filesystem::path WorkflowScheduler::defaultStateURL() {
    return AppPaths::instanceRoot() / "workflows" / "scheduler-state.json";
}

void WorkflowScheduler::start(ProjectsProvider projects) {
    stop();
    auto control = std::make_shared<LoopControl>();
    liveLoops.fetch_add(1);
    {
        std::lock_guard guard(core_->lock);
        core_->loop = control;
    }
    // The loop holds its control and the core weakly: destroying the scheduler cancels it.
    runLoop(std::weak_ptr<Core>(core_), std::move(control), std::move(projects));
}

void WorkflowScheduler::stop() {
    std::lock_guard guard(core_->lock);
    if (core_->loop) core_->loop->cancel();
    core_->loop.reset();
}

bool WorkflowScheduler::isRunning() const {
    std::lock_guard guard(core_->lock);
    return core_->loop != nullptr;
}

std::map<std::string, Date> WorkflowScheduler::lastFired() const { return core_->copyLastFired(); }

const std::filesystem::path& WorkflowScheduler::stateURL() const { return core_->stateURL; }

std::chrono::seconds WorkflowScheduler::cooldown() const { return core_->cooldown; }

void WorkflowScheduler::tickForTesting(const ProjectsProvider& projects, Date now,
                                       const WorkflowScheduling::Calendar& calendar) {
    core_->tick(projects, now, [&calendar] { return calendar; });
}

std::vector<std::string> WorkflowScheduler::localProjects(const WorkspaceState& state) {
    std::vector<std::string> out;
    for (const auto& space : state.spaces)
        if (space.path && !space.remoteHostID) out.push_back(*space.path);
    return out;
}

int WorkflowScheduler::liveLoopsForTesting() { return liveLoops.load(); }

std::string WorkflowScheduler::encodeState(const StateFile& state) {
    Json map = Json::object();
    for (const auto& [id, date] : state.lastFired) map[id] = dates::iso8601(date);  // std::map: sorted
    Json root = {{"lastFired", std::move(map)}};
    return root.dump(2) + "\n";
}

std::optional<WorkflowScheduler::StateFile> WorkflowScheduler::decodeState(std::string_view text) {
    auto parsed = parseJSON(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    auto it = parsed->find("lastFired");
    if (it == parsed->end() || !it->is_object()) return std::nullopt;
    StateFile state;
    for (const auto& [id, value] : it->items()) {
        if (!value.is_string()) return std::nullopt;
        auto date = parseWholeSecondUTC(value.get_ref<const std::string&>());
        if (!date) return std::nullopt;
        state.lastFired[id] = *date;
    }
    return state;
}

WorkflowScheduler::StateFile WorkflowScheduler::loadState(const std::filesystem::path& url) {
    auto text = files::read(url);
    if (!text) return {};
    return decodeState(*text).value_or(StateFile{});
}

void WorkflowScheduler::saveState(const std::map<std::string, Date>& lastFired, const std::filesystem::path& url) {
    auto folder = url.parent_path();
    if (!folder.empty() && !files::createDirectories(folder)) {
        log::error(component, "failed to persist state: cannot create the folder " + folder.string());
        return;
    }
    auto written = files::writeAtomically(url, encodeState(StateFile{lastFired}), 0600);
    if (!written) log::error(component, "failed to persist state: " + written.error().message);
}

}  // namespace kestrune
