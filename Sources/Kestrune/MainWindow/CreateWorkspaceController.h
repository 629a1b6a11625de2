#pragma once
// The workspace creation sheet's state: a new project folder named by the user, made in a parent
// folder that is remembered across launches, with a git repository in it. The folder is handed to
// the presenter once it exists, whether or not git could be set up.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>
#include <string>

namespace kestrune {

class PendingFolderChoice;
class UserDefaults;

class CreateWorkspaceController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(QString parentPath READ parentPath NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool gitFailedNote READ gitFailedNote NOTIFY changed)
    Q_PROPERTY(bool canCreate READ canCreate NOTIFY changed)
    // The window's folder dialog "Choose…" shows in.
    Q_PROPERTY(kestrune::PendingFolderChoice* folderChoice MEMBER folderChoice_ NOTIFY folderChoiceChanged)
    Q_MOC_INCLUDE("Platform/PendingDialogs.h")
public:
    static constexpr const char* parentKey = "Kestrune.createWorkspaceParent";

    // nullptr: the standard defaults.
    explicit CreateWorkspaceController(QObject* parent = nullptr, UserDefaults* defaults = nullptr);

    // Called with the new folder once per successful creation.
    std::function<void(const std::filesystem::path&)> onCreate;
    // The folder picker for "Choose…"; none when the user cancels.
    std::function<QCoro::Task<std::optional<std::string>>()> chooseFolder;

    QString name() const { return name_; }
    void setName(const QString& name);
    QString parentPath() const;
    QString errorText() const { return errorText_; }
    bool gitFailedNote() const { return gitFailedNote_; }
    // The name, less spaces and tabs at either end, is not empty.
    bool canCreate() const;

    // A fresh sheet: empty name, no error, no note; the parent is kept.
    Q_INVOKABLE void reset();
    Q_INVOKABLE void choose();
    QCoro::Task<> chooseParent();
    // "Create" (or Return): true when the sheet closes now.
    Q_INVOKABLE bool create();

Q_SIGNALS:
    void changed();
    void folderChoiceChanged();
    // The new folder, after `onCreate`.
    void created(const QUrl& folder);

private:
    UserDefaults& defaults() const;

    UserDefaults* defaults_;
    QPointer<PendingFolderChoice> folderChoice_;
    QString name_;
    QString errorText_;
    bool gitFailedNote_ = false;
};

}  // namespace kestrune
