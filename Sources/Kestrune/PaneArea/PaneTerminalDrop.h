#pragma once
// Files and images dropped onto a terminal pane are typed into it as quoted paths, never
// submitted. Image data without a file is encoded and saved into the instance's drops folder
// first, off the GUI thread; its path is typed once it is written.
#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <string>
#include <vector>

class QMimeData;
class QThreadPool;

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
// The local files of a drop.
std::vector<std::string> localFiles(const QMimeData& data);
// A dropped image, copied out of the drag's data (which lives only as long as the drop).
struct DroppedImage {
    QByteArray png;   // given as PNG: written as it is
    QByteArray tiff;  // else TIFF bytes, or a decoded image, encoded as PNG
    QImage image;
};
std::optional<DroppedImage> droppedImage(const QMimeData& data);
// Encodes and writes a dropped image (blocking: run it off the GUI thread); none when it fails.
std::optional<std::filesystem::path> saveDroppedImage(const DroppedImage& image, const std::filesystem::path& folder,
                                                      const std::string& stamp);

}  // namespace PaneTerminalDrop

// The drop target over a terminal pane's content.
class PaneTerminalDropArea : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("PaneArea/MainPanelController.h")
    Q_PROPERTY(QString paneID MEMBER paneID_)
    Q_PROPERTY(kestrune::MainPanelController* controller READ controller WRITE setController)
    Q_PROPERTY(bool highlighted READ highlighted NOTIFY highlightedChanged)
public:
    explicit PaneTerminalDropArea(QQuickItem* parent = nullptr);
    ~PaneTerminalDropArea() override;
    bool highlighted() const { return highlighted_; }
    MainPanelController* controller() const { return controller_; }
    void setController(MainPanelController* controller) { controller_ = controller; }
    // Types the paths into the pane's terminal; false when nothing was taken. A dropped image's
    // path follows once the image is written.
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
    void type(const std::vector<std::string>& paths);
    QCoro::Task<> saveAndType(PaneTerminalDrop::DroppedImage image, std::string stamp);
    QString paneID_;
    QPointer<MainPanelController> controller_;
    bool highlighted_ = false;
    std::unique_ptr<QThreadPool> pool_;  // last: waits for a save in progress when the area goes
};

}  // namespace kestrune
