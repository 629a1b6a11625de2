#pragma once
// Files and images dropped onto a terminal pane are typed into it as quoted paths, never
// submitted. Image data without a file is saved into the instance's drops folder first.
#include <QByteArray>
#include <QDateTime>
#include <QQuickItem>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class QMimeData;

namespace kestrune {

class MainPanelController;

namespace PaneTerminalDrop {

// The folder `drops` in the instance root, created when missing.
std::filesystem::path dropsDirectory();
// "yyyyMMdd-HHmmss-SSS" of the local time.
std::string stamp(const QDateTime& at);
// Writes PNG bytes as dropped-image-<stamp>.png, or with "-2", "-3", ... before ".png" when that
// name is taken: the file appears whole (written aside, then linked into place) and never
// replaces another drop. None when it cannot be written.
std::optional<std::filesystem::path> saveImage(const QByteArray& png, const std::filesystem::path& folder,
                                               const std::string& stamp);
// Whether the drag offers something a terminal takes: file URLs, or PNG, TIFF or other image data.
bool canAccept(const QMimeData& data);
// The paths to type for a drop: the local files, else the saved image; empty when nothing fits.
std::vector<std::string> paths(const QMimeData& data, const std::filesystem::path& folder, const QDateTime& at);

}  // namespace PaneTerminalDrop

// The drop target over a terminal pane's content.
class PaneTerminalDropArea : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("PaneArea/MainPanelController.h")
    Q_PROPERTY(QString paneID MEMBER paneID_)
    Q_PROPERTY(kestrune::MainPanelController* controller MEMBER controller_)
    Q_PROPERTY(bool highlighted READ highlighted NOTIFY highlightedChanged)
public:
    explicit PaneTerminalDropArea(QQuickItem* parent = nullptr);
    bool highlighted() const { return highlighted_; }
    // Types the paths into the pane's terminal; false when nothing was taken.
    bool perform(const QMimeData& data);

Q_SIGNALS:
    void highlightedChanged();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void setHighlighted(bool on);
    QString paneID_;
    MainPanelController* controller_ = nullptr;
    bool highlighted_ = false;
};

}  // namespace kestrune
