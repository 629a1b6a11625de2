/*
 * Keeps the state of a sheet that makes a project folder, and reports every change through one
 * signal, so QML reads all its properties again together. The chosen parent folder lives only in
 * the user defaults, while name, error and git note are members that a reset clears. A creation
 * hands the folder on before the git result is looked at, and a git failure leaves the sheet open
 * for one more press.
 */
#include "MainWindow/CreateWorkspaceController.h"

#include "MainWindow/WorkspaceFolderPicker.h"
#include "Support/Paths.h"
#include "Support/UserDefaults.h"
#include "Workspace/ProjectCreator.h"

namespace kestrune {

CreateWorkspaceController::CreateWorkspaceController(QObject* parent, UserDefaults* defaults)
    : QObject(parent), defaults_(defaults) {
    chooseFolder = [this] { return WorkspaceFolderPicker::chooseFolder(folderChoice_); };
}

UserDefaults& CreateWorkspaceController::defaults() const { return defaults_ ? *defaults_ : UserDefaults::standard(); }

void CreateWorkspaceController::setName(const QString& name) {
    if (name == name_) return;
    name_ = name;
    Q_EMIT changed();
}

// Read from the defaults on each call; until a folder has been chosen, it is "Developer" under the
// home folder.
QString CreateWorkspaceController::parentPath() const {
    if (auto saved = defaults().string(parentKey)) return QString::fromStdString(*saved);
    return QString::fromStdString((paths::home() / "Developer").string());
}

bool CreateWorkspaceController::canCreate() const {
    for (QChar c : name_)
        if (c != ' ' && c != '\t') return true;
    return false;
}

void CreateWorkspaceController::reset() {
    name_.clear();
    errorText_.clear();
    gitFailedNote_ = false;
    Q_EMIT changed();
}

void CreateWorkspaceController::choose() { chooseParent(); }

QCoro::Task<> CreateWorkspaceController::chooseParent() {
    // The controller may be destroyed while the dialog is open, so after the wait no member is
    // touched before this guard is tested.
    QPointer<CreateWorkspaceController> self(this);
    if (!chooseFolder) co_return;
    auto choosing = chooseFolder();
    auto folder = co_await choosing;
    if (!self || !folder) co_return;
    defaults().setString(parentKey, *folder);
    Q_EMIT changed();
}

bool CreateWorkspaceController::create() {
    // The folder already exists by now, so another press only closes the sheet and does not create
    // or announce it again.
    if (gitFailedNote_) return true;  // only "Close" is left
    if (!canCreate()) return false;
    auto result = ProjectCreator::create(parentPath().toStdString(), name_.toStdString());
    if (!result) {
        const auto& error = result.error();
        errorText_ = QString::fromStdString(error.kind == ProjectCreator::CreateError::Kind::alreadyExists
                                                ? "Already exists: " + error.payload
                                                : error.payload);
        Q_EMIT changed();
        return false;
    }
    errorText_.clear();
    if (onCreate) onCreate(result->url);
    Q_EMIT created(QUrl::fromLocalFile(QString::fromStdString(result->url.string())));
    if (result->gitInitialized) {
        Q_EMIT changed();
        return true;
    }
    // Returning false keeps the sheet open to show the note; the next call returns true at the
    // top.
    gitFailedNote_ = true;
    Q_EMIT changed();
    return false;
}

}  // namespace kestrune
