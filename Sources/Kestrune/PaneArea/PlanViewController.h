#pragma once
// Plan documents shown as web pages: a plan file rendered with each task's live claim and branch
// landing, written to the instance root's page cache (never beside the plan, where it could
// replace a file of the user's), and rendered again a second after its last change. Rendering
// (which asks git about branches) runs on a worker thread; the application's commands
// announce each successful re-render.
#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <qcoro/qcorotask.h>

#include "Orchestration/PlanDocument.h"
#include "Orchestration/PlanRenderer.h"
#include "Support/Result.h"

namespace kestrune {

class PlanViewController : public QObject {
    Q_OBJECT
public:
    static constexpr int debounceMilliseconds = 1000;

    explicit PlanViewController(QObject* parent = nullptr);
    static PlanViewController& shared();

    static PlanRenderer::Theme pageTheme();
    // The page of a plan: <instance root>/plan-pages/<plan name>-<hash of its path>.html.
    static std::filesystem::path pageFile(const std::string& planPath);
    static std::map<int64_t, PlanTaskState> states(const std::string& planPath, const PlanDocument& document);

    // Renders the plan and writes its page (blocking; git runs for claimed branches).
    static Result<PlanDocument, std::string> renderNow(const std::string& planPath);
    // The same on a worker thread; `done` runs on this thread.
    void render(const std::string& planPath, std::function<void(Result<PlanDocument, std::string>)> done);
    // Watches the plan; a change re-renders it once the file has been quiet for a second.
    void watch(const std::string& planPath);
    bool isWatching(const std::string& planPath) const;

    // The browser pane that shows a plan, when it still exists.
    std::optional<std::string> pane(const std::string& planPath, const std::function<bool(const std::string&)>& exists);
    void setPane(const std::string& planPath, const std::string& paneID);
    std::optional<std::chrono::system_clock::time_point> lastRender(const std::string& planPath) const;
    int renders() const { return renders_; }

Q_SIGNALS:
    // After a change-triggered re-render that succeeded.
    void updated(const QString& planPath);

private:
    void changed(const QString& path);
    QFileSystemWatcher watcher_;
    std::map<std::string, std::unique_ptr<QTimer>> pending_;
    std::map<std::string, std::string> panes_;
    std::map<std::string, std::chrono::system_clock::time_point> lastRender_;
    int renders_ = 0;
    QCoro::Task<> renderInBackground(std::string planPath, std::function<void(Result<PlanDocument, std::string>)> done);
    QThreadPool pool_;  // last: waits for a render in progress when the controller goes
};

}  // namespace kestrune
