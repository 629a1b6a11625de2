#pragma once
// The dialog for choosing one project folder, shared by the window's add-workspace action, the
// workspace creation sheet and onboarding. It shows through the window's folder dialog; the
// caller awaits the answer.
#include <QPointer>
#include <optional>
#include <qcoro/qcorotask.h>
#include <string>

#include "Platform/PendingDialogs.h"

namespace kestrune::WorkspaceFolderPicker {

// The chosen folder, or none when the user cancelled (or there is no window to ask in).
QCoro::Task<std::optional<std::string>> chooseFolder(QPointer<PendingFolderChoice> folders);

}  // namespace kestrune::WorkspaceFolderPicker
