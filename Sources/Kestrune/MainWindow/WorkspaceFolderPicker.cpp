/*
 * Awaits the window's folder dialog and returns the path as UTF-8, turning a missing dialog, a
 * cancel and an empty path alike into no value.
 */
#include "MainWindow/WorkspaceFolderPicker.h"

namespace kestrune::WorkspaceFolderPicker {

QCoro::Task<std::optional<std::string>> chooseFolder(QPointer<PendingFolderChoice> folders) {
    if (!folders) co_return std::nullopt;
    auto choosing = folders->choose(QStringLiteral("Choose a project folder"), QString(), QStringLiteral("Add"));
    std::optional<QString> chosen = co_await choosing;
    if (!chosen || chosen->isEmpty()) co_return std::nullopt;
    co_return chosen->toStdString();
}

}  // namespace kestrune::WorkspaceFolderPicker
