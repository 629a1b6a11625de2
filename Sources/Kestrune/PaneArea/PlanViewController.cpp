/*
 * Turns a plan file into an HTML page and keeps that page current while the plan is watched.
 * renderNow does the blocking work of reading, checking, parsing and writing; render hands it to
 * pool_ through a coroutine, which then comes back to record the time and count and call the
 * callback. A change to a watched file goes through changed, which restarts a timer per path, and
 * the timer's timeout calls render and emits the signals only on success. The worker touches no
 * member of the controller, so the maps need no lock.
 */
#include "PaneArea/PlanViewController.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <qcoro/qcorofuture.h>
#include <set>

#include "Support/AppPaths.h"
#include "Orchestration/PlanClaims.h"
#include "PaneArea/PaneGit.h"
#include "Platform/PoolWork.h"
#include "Platform/AppCommands.h"
#include "Support/AtomicFile.h"
#include "Support/Unicode.h"

namespace kestrune {

namespace fs = std::filesystem;

PlanViewController::PlanViewController(QObject* parent) : QObject(parent) {
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this, &PlanViewController::changed);
}

PlanViewController& PlanViewController::shared() {
    // Made on first use and not deleted here, so it is not torn down among the static objects at
    // exit.
    static auto* controller = new PlanViewController;
    return *controller;
}

PlanRenderer::Theme PlanViewController::pageTheme() {
    // The colours are matched by position, so their order must follow the members of
    // PlanRenderer::Theme.
    return {"#0d0d0f", "#161619", "#2a2a31", "#f4f4f6", "#8b8b96", "#5b8def", "#37d67a", "#f5a524", "#f0506e"};
}

fs::path PlanViewController::pageFile(const std::string& planPath) {
    // Normalising works on the text alone: "/a/./p.md" and "/a/p.md" share a page, while a
    // symbolic link to the same plan gets its own.
    std::string normal = fs::path(planPath).lexically_normal().string();
    uint64_t hash = 1469598103934665603ull;  // FNV-1a: the same path gives the same page across runs
    // The unsigned type matters: a signed char above 0x7F would be sign-extended and would flip
    // the upper bits of the hash.
    for (unsigned char c : normal) hash = (hash ^ c) * 1099511628211ull;
    // Sixteen hex digits and the terminator. Only the first twelve digits go into the name below,
    // where they keep "/a/plan.md" and "/b/plan.md" apart although both pages begin with "plan-".
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    std::string stem = fs::path(planPath).stem().string();
    return AppPaths::instanceRoot() / "plan-pages" / (stem + "-" + std::string(hex, 12) + ".html");
}

// Gives an entry only to tasks that have a claim; a task missing from the map is unclaimed. The
// document argument is not used.
std::map<int64_t, PlanTaskState> PlanViewController::states(const std::string& planPath, const PlanDocument&) {
    std::map<int64_t, PlanTaskState> out;
    auto claims = PlanClaims::shared().claims(planPath);
    if (claims.empty()) return out;
    std::string repo = fs::path(planPath).parent_path().string();
    // Adapts PaneGit::run to the runner that PlanLanding expects: the details of a failure are
    // dropped and it becomes an empty optional.
    PlanLanding::Runner run = [](const std::vector<std::string>& args, const std::string& cwd) -> std::optional<std::string> {
        auto r = PaneGit::run(args, cwd);
        if (!r) return std::nullopt;
        return *r;
    };
    // Resolving a landing can run git, so each branch is resolved once per call: five tasks
    // claimed on one branch cost one lookup.
    std::map<std::string, PlanTaskState::Landing> byBranch;
    for (const auto& [number, claim] : claims) {
        PlanTaskState state;
        state.owner = claim.paneName;
        state.branch = claim.branch;
        state.startedAt = claim.startedAt;
        if (claim.branch) {
            auto it = byBranch.find(*claim.branch);
            if (it == byBranch.end())
                it = byBranch.emplace(*claim.branch, PlanLanding::resolve(*claim.branch, repo, std::nullopt, run)).first;
            state.landing = it->second;
        }
        out[number] = state;
    }
    return out;
}

// Static and free of member state, which lets the worker thread call it even while the controller
// is in use. Each failure comes back as a message, and the page is written last, so a plan that
// cannot be read leaves the earlier page alone.
Result<PlanDocument, std::string> PlanViewController::renderNow(const std::string& planPath) {
    auto text = files::readOrError(planPath);
    if (!text) return unexpected(std::string("cannot read ") + planPath);
    // Text that the repair would alter is refused rather than shown with substituted characters.
    if (unicode::repairedUTF8(*text) != *text) return unexpected(planPath + " is not UTF-8 text");
    PlanDocument document = PlanDocument::parse(*text);
    std::string page = PlanRenderer::html(document, states(planPath, document), pageTheme());
    fs::path file = pageFile(planPath);
    // The error_code overload keeps a failed folder creation from throwing; the write below
    // decides whether the render succeeded.
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (auto written = files::writeAtomically(file, page); !written)
        return unexpected("cannot write " + file.string() + ": " + written.error().message);
    return document;
}

void PlanViewController::render(const std::string& planPath, std::function<void(Result<PlanDocument, std::string>)> done) {
    renderInBackground(planPath, std::move(done));
}

// The parameters are taken by value because the coroutine outlives the call: references would
// dangle once it suspends and the caller returns.
QCoro::Task<> PlanViewController::renderInBackground(std::string planPath,
                                                     std::function<void(Result<PlanDocument, std::string>)> done) {
    // The controller may be destroyed while the render is awaited. In that case the coroutine ends
    // without calling `done`, so callbacks may capture the controller.
    QPointer<PlanViewController> self(this);
    auto rendering = onPool(
        [planPath]() -> Result<PlanDocument, std::string> {
            // Turns exceptions from the render into an ordinary error result, so `done` still
            // hears about them.
            try {
                return renderNow(planPath);
            } catch (const std::exception& e) {
                return unexpected("the plan could not be read: " + std::string(e.what()));
            }
        },
        pool_, "PlanViewController");
    auto result = co_await rendering;
    if (!self) co_return;
    if (result) {
        // Only successes move the time and the count, and both are set before `done` runs, so the
        // callback sees the new values.
        lastRender_[planPath] = std::chrono::system_clock::now();
        ++renders_;
    }
    if (done) done(std::move(result));
}

void PlanViewController::watch(const std::string& planPath) {
    if (isWatching(planPath)) return;
    watcher_.addPath(QString::fromStdString(planPath));
}

bool PlanViewController::isWatching(const std::string& planPath) const {
    // Asks the watcher itself instead of keeping a separate list, because Qt drops a path when its
    // file is removed or renamed; watch can then add it again.
    return watcher_.files().contains(QString::fromStdString(planPath));
}

void PlanViewController::changed(const QString& qpath) {
    std::string path = qpath.toStdString();
    // A save by rename replaces the file the watch was on: watch the new file at the same path.
    if (!watcher_.files().contains(qpath) && fs::exists(path)) watcher_.addPath(qpath);
    // A first change creates an empty slot, filled just below. The timer stays in the map
    // afterwards and is reused for later changes to that path.
    auto& timer = pending_[path];
    if (!timer) {
        timer = std::make_unique<QTimer>();
        timer->setSingleShot(true);
        timer->setInterval(debounceMilliseconds);
        connect(timer.get(), &QTimer::timeout, this, [this, path] {
            // A save by rename can leave the path missing when the change arrives, so the watch is
            // tried again here, when the new file has had a second to appear.
            if (!watcher_.files().contains(QString::fromStdString(path)) && fs::exists(path))
                watcher_.addPath(QString::fromStdString(path));
            render(path, [this, path](Result<PlanDocument, std::string> result) {
                if (!result) return;  // the old page stays; nothing is announced
                Q_EMIT updated(QString::fromStdString(path));
                Q_EMIT AppCommands::shared().planViewUpdated(QString::fromStdString(path));
            });
        });
    }
    // Starting a running timer restarts it: changes at 0, 400 and 900 ms give one render at about
    // 1900 ms.
    timer->start();  // trailing edge: the last change of a burst decides
}

// An empty `exists` skips the check and returns the stored pane as it is.
std::optional<std::string> PlanViewController::pane(const std::string& planPath,
                                                    const std::function<bool(const std::string&)>& exists) {
    auto it = panes_.find(planPath);
    if (it == panes_.end()) return std::nullopt;
    if (exists && !exists(it->second)) {
        panes_.erase(it);  // its pane was closed: the next open makes a new one
        return std::nullopt;
    }
    return it->second;
}

void PlanViewController::setPane(const std::string& planPath, const std::string& paneID) { panes_[planPath] = paneID; }

// Counts successful renders made through render; a direct call of renderNow leaves no time here.
std::optional<std::chrono::system_clock::time_point> PlanViewController::lastRender(const std::string& planPath) const {
    auto it = lastRender_.find(planPath);
    if (it == lastRender_.end()) return std::nullopt;
    return it->second;
}

}  // namespace kestrune
