#include "MainWindow/WorkspaceFolderPicker.h"

#include <QFileDialog>

namespace kestrune::WorkspaceFolderPicker {

std::optional<std::string> chooseFolder() {
    QFileDialog panel(nullptr, QStringLiteral("Choose a project folder"));
    panel.setFileMode(QFileDialog::Directory);
    panel.setOption(QFileDialog::ShowDirsOnly, true);
    panel.setAcceptMode(QFileDialog::AcceptOpen);
    panel.setLabelText(QFileDialog::Accept, QStringLiteral("Add"));
    panel.setWindowModality(Qt::ApplicationModal);
    if (panel.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = panel.selectedFiles();
    if (chosen.isEmpty() || chosen.first().isEmpty()) return std::nullopt;
    return chosen.first().toStdString();
}

}  // namespace kestrune::WorkspaceFolderPicker
