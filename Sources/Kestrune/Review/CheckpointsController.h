#pragma once
// The checkpoints popover of an agent pane: its snapshots newest first with age, files changed
// since and subject, and a restore that asks first, passes the merge gate and reports git's
// message when it fails. Git runs on the review pool; GUI thread.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QString>
#include <QVariantList>
#include <qcoro/qcorotask.h>

#include "Git/GitCheckpoint.h"
#include "Workspace/WorkspaceSpace.h"

namespace kestrune {

class CheckpointsController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRepo READ isRepo NOTIFY changed)
    Q_PROPERTY(bool showing READ showing WRITE setShowing NOTIFY changed)
    Q_PROPERTY(QVariantList rows READ rowList NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(int confirmIndex READ confirmIndex NOTIFY changed)
    Q_PROPERTY(QString confirmQuestion READ confirmQuestion NOTIFY changed)
    Q_PROPERTY(QString siblingWarning READ siblingWarning NOTIFY changed)
    Q_PROPERTY(bool justRestored READ justRestored NOTIFY changed)
    Q_PROPERTY(QString restoreError READ restoreErrorQ NOTIFY changed)
public:
    struct Row {
        GitCheckpoint::Info info;
        std::optional<int64_t> files;
        bool operator==(const Row&) const = default;
    };

    CheckpointsController(std::string paneID, std::string paneName, std::string cwd, QObject* parent = nullptr);

    const std::string paneID;
    const std::string paneName;
    const std::string cwd;
    // Other running panes working in the same folder.
    std::function<int()> runningSiblingsInSameRepo;
    // The open local workspace whose project folder is the path, or nothing.
    std::function<std::optional<WorkspaceSpace>(const std::string&)> spaceForRepo;
    int restoredNoticeMilliseconds = 1800;

    bool isRepo() const { return isRepo_; }
    bool showing() const { return showing_; }
    void setShowing(bool showing);
    const std::vector<Row>& rows() const { return rows_; }
    bool loading() const { return loading_; }
    int confirmIndex() const { return confirmIndex_; }
    bool justRestored() const { return justRestored_; }
    const std::optional<std::string>& restoreError() const { return restoreError_; }
    QString confirmQuestion() const;
    QString siblingWarning() const;

    // The view appeared: finds out whether the folder is a work tree.
    Q_INVOKABLE void appear();
    Q_INVOKABLE void load();
    Q_INVOKABLE void askRestore(int index);
    Q_INVOKABLE void cancelRestore();
    Q_INVOKABLE void confirmRestore();

    // "· 1 file", "· 3 files"; empty for none or 0.
    static std::string filesText(std::optional<int64_t> files);
    // "2 other running panes share this repo — their work will be affected too."; empty for 0.
    static std::string siblingText(int count);
    // How long ago, briefly: "now", "5 min ago", "3 hr ago", "2 days ago".
    static std::string age(Date date, Date now);

Q_SIGNALS:
    void changed();

private:
    QVariantList rowList() const;
    QString restoreErrorQ() const { return QString::fromStdString(restoreError_.value_or("")); }
    QCoro::Task<> checkRepo();
    QCoro::Task<> runLoad();
    QCoro::Task<> runRestore(std::string tree);

    bool isRepo_ = false;
    bool showing_ = false;
    std::vector<Row> rows_;
    bool loading_ = false;
    int confirmIndex_ = -1;
    bool justRestored_ = false;
    std::optional<std::string> restoreError_;
};

}  // namespace kestrune
