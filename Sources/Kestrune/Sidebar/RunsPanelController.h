#pragma once
// The runs tab's model: every live run of the window grouped by workspace, what has not landed
// yet, open pull requests and the recent history, with the row actions (expand, jump, mark,
// cancel a held run, open a pull request, forget). GUI thread.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Orchestration/RunDispositions.h"
#include "Orchestration/RunHistoryStore.h"
#include "Sidebar/RightSidebarController.h"
#include "Platform/PendingDialogs.h"

namespace kestrune {

class RunsPanelController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kestrune::RightSidebarController* sidebar READ sidebar WRITE setSidebar NOTIFY sidebarChanged)
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(QVariantList notLanded READ notLanded NOTIFY changed)
    Q_PROPERTY(QVariantList recent READ recentRows NOTIFY changed)
    Q_PROPERTY(bool showEmptyState READ showEmptyState NOTIFY changed)
    Q_PROPERTY(QString expandedID READ expandedIDText NOTIFY changed)
    Q_PROPERTY(kestrune::PendingConfirmation* confirmation READ confirmation CONSTANT)
public:
    struct Services {
        std::function<void(const std::string& url)> openURL;
        RunHistoryStore* history = nullptr;             // none: the shared store
        std::shared_ptr<RunDispositionStore> dispositionStore;  // none: one at the default place
    };

    explicit RunsPanelController(QObject* parent = nullptr);
    ~RunsPanelController() override;

    Services services;

    RightSidebarController* sidebar() const { return sidebar_; }
    void setSidebar(RightSidebarController* sidebar);
    PendingConfirmation* confirmation() const { return confirmation_; }

    std::vector<RunSummary> runs() const;
    QVariantList rows() const;
    QVariantList notLanded() const;
    QVariantList recentRows() const;
    bool showEmptyState() const;
    const std::vector<RunRecord>& recent() const { return recent_; }
    const RunDispositions& dispositions() const { return dispositions_; }

    // The panel came on screen: the history and the marks are read again.
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void toggle(const QString& runID);
    Q_INVOKABLE void jump(const QString& paneID);
    // "seen", "settled" or "" to clear.
    Q_INVOKABLE void setDisposition(const QString& disposition, const QString& runID);
    Q_INVOKABLE void cancelHeldRun(const QString& runID);
    Q_INVOKABLE void openNotLanded(const QString& runID);
    Q_INVOKABLE void openPR(const QString& url);
    Q_INVOKABLE void forget(const QString& recordID);
    // Asks first, naming how many finished runs go.
    Q_INVOKABLE void clearHistory();

    // Only web addresses leave the application.
    static bool isWebURL(const std::string& url);
    static std::string elapsedText(const RunSummary& run, Date now);
    // `asksYou`: the run waits for an answer (see asksYou()), not only to be looked at.
    static std::string subtitle(const RunSummary& run, bool asksYou = true);
    // A run that needs the user because a member asks (blocked, or its merge awaits
    // confirmation) or a held workflow run; one whose members are only done and unseen asks nothing.
    static bool asksYou(const RunSummary& run, const std::set<std::string>& pendingMergePaneIDs);
    static std::string outcomeText(const RunOutcome& outcome);
    static std::string notLandedReason(const RunSummary& run);

Q_SIGNALS:
    void sidebarChanged();
    void changed();

private:
    RunHistoryStore& history() const;
    RunDispositionStore& dispositionStore();
    QVariantMap runRow(const RunSummary& run) const;

    QPointer<RightSidebarController> sidebar_;
    PendingConfirmation* confirmation_;
    std::optional<std::string> expandedID_;
    std::vector<RunRecord> recent_;
    RunDispositions dispositions_;
    std::shared_ptr<RunDispositionStore> defaultDispositions_;
    std::vector<uint64_t> workflowObservers_;
    QString expandedIDText() const { return QString::fromStdString(expandedID_.value_or("")); }
};

}  // namespace kestrune
