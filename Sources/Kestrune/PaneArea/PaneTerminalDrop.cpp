/*
 * Takes a drop on a terminal pane and turns it into text for the pane's program. Local files go
 * straight to type(); image data is copied out of the drag, encoded and written on a worker
 * thread, and its path typed afterwards. The helpers in the namespace hold no state, while the
 * item holds the highlight, the target pane and the worker pool.
 */
#include "PaneArea/PaneTerminalDrop.h"

#include <QBuffer>
#include <QImage>
#include <QMimeData>
#include <QThreadPool>
#include <qcoro/qcorofuture.h>
#include <QUrl>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "Platform/PoolWork.h"
#include "Support/AppPaths.h"
#include "Support/Log.h"
#include "MainWindow/WindowModel.h"
#include "PaneArea/MainPanelController.h"
#include "Panes/AgentPaneController.h"
#include "Panes/TerminalHost.h"
#include "Support/UUID.h"
#include "Workspace/TerminalDropText.h"

namespace kestrune {

namespace fs = std::filesystem;

namespace PaneTerminalDrop {

fs::path dropsDirectory() {
    fs::path dir = AppPaths::instanceRoot() / "drops";
    // The error is not reported here: if the folder is missing, opening the file in saveImage()
    // fails and the caller gets none.
    std::error_code ec;
    fs::create_directories(dir, ec);
    return dir;
}

std::string stamp(const QDateTime& at) { return at.toString("yyyyMMdd-HHmmss-zzz").toStdString(); }

std::optional<fs::path> saveImage(const QByteArray& png, const fs::path& folder, const std::string& stamp) {
    // The temporary file lies in the target folder because a hard link can't cross file systems.
    fs::path temp = folder / (".drop-" + uuid::make() + ".png");
    // O_EXCL refuses a name that already exists, and mode 0600 leaves the file to its owner alone.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::nullopt;
    const char* at = png.constData();
    qsizetype left = png.size();
    bool ok = true;
    while (left > 0 && ok) {
        // write() may take only part of the data, so the loop advances by what was written. An
        // interrupted call is repeated; any other result of zero or less ends the loop as a
        // failure.
        ssize_t n = ::write(fd, at, size_t(left));
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) at += n, left -= n;
    }
    // The bytes are flushed to disk before the file gets its final name.
    ok = ok && ::fsync(fd) == 0;
    // close() stands first so that the descriptor is closed even after a failed write.
    ok = ::close(fd) == 0 && ok;
    std::optional<fs::path> placed;
    // Tries the plain name, then "-2" up to "-999". Any link error other than a taken name ends
    // the search with none.
    for (int n = 1; ok && n < 1000 && !placed; ++n) {
        fs::path name = folder / ("dropped-image-" + stamp + (n == 1 ? "" : "-" + std::to_string(n)) + ".png");
        // link() never replaces an existing file: a name another drop took is skipped.
        if (::link(temp.c_str(), name.c_str()) == 0) placed = name;
        else if (errno != EEXIST) break;
    }
    ::unlink(temp.c_str());
    // Removing the temporary name leaves the placed file intact, as its own link still holds the
    // data.
    return placed;
}

bool canAccept(const QMimeData& data) {
    for (const QUrl& url : data.urls())
        if (url.isLocalFile()) return true;
    return data.hasFormat("image/png") || data.hasFormat("image/tiff") || data.hasImage();
}

std::vector<std::string> localFiles(const QMimeData& data) {
    std::vector<std::string> out;
    for (const QUrl& url : data.urls())
        if (url.isLocalFile()) out.push_back(url.toLocalFile().toStdString());
    return out;
}

std::optional<DroppedImage> droppedImage(const QMimeData& data) {
    DroppedImage out;
    if (data.hasFormat("image/png")) out.png = data.data("image/png");
    else if (data.hasFormat("image/tiff")) out.tiff = data.data("image/tiff");
    // The decoded image is also fetched beside TIFF bytes, as a fallback for when these can't be
    // decoded.
    if (out.png.isEmpty() && data.hasImage()) out.image = qvariant_cast<QImage>(data.imageData());
    if (out.png.isEmpty() && out.tiff.isEmpty() && out.image.isNull()) return std::nullopt;
    return out;
}

std::optional<fs::path> saveDroppedImage(const DroppedImage& dropped, const fs::path& folder, const std::string& stamp) {
    QByteArray png = dropped.png;
    // PNG bytes skip this block and are written unchanged.
    if (png.isEmpty()) {
        QImage image;
        if (!dropped.tiff.isEmpty()) image.loadFromData(dropped.tiff, "TIFF");
        if (image.isNull()) image = dropped.image;
        if (image.isNull()) return std::nullopt;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "PNG")) return std::nullopt;
    }
    if (png.isEmpty()) return std::nullopt;
    return saveImage(png, folder, stamp);
}

}  // namespace PaneTerminalDrop

PaneTerminalDropArea::PaneTerminalDropArea(QQuickItem* parent) : QQuickItem(parent) { setFlag(ItemAcceptsDrops, true); }

void PaneTerminalDropArea::setHighlighted(bool on) {
    if (on == highlighted_) return;
    highlighted_ = on;
    Q_EMIT highlightedChanged();
}

void PaneTerminalDropArea::dragEnterEvent(QDragEnterEvent* event) {
    bool ok = event->mimeData() && PaneTerminalDrop::canAccept(*event->mimeData());
    setHighlighted(ok);
    if (ok) event->acceptProposedAction();
    else event->ignore();
}

void PaneTerminalDropArea::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData() && PaneTerminalDrop::canAccept(*event->mimeData())) event->acceptProposedAction();
    else event->ignore();
}

void PaneTerminalDropArea::dragLeaveEvent(QDragLeaveEvent*) { setHighlighted(false); }

void PaneTerminalDropArea::dropEvent(QDropEvent* event) {
    // A drop arrives in place of a leave event, so the highlight has to be cleared here.
    setHighlighted(false);
    if (event->mimeData() && perform(*event->mimeData())) event->acceptProposedAction();
    else event->ignore();
}

// Defined here, where QThreadPool is a complete type; the header only declares it, and unique_ptr
// needs the full type to delete it.
PaneTerminalDropArea::~PaneTerminalDropArea() = default;

bool PaneTerminalDropArea::perform(const QMimeData& data) {
    auto files = PaneTerminalDrop::localFiles(data);
    // Files win over image data: a drag that offers both types the paths and saves nothing.
    if (!files.empty()) {
        type(files);
        return true;
    }
    auto image = PaneTerminalDrop::droppedImage(data);
    if (!image) return false;
    // The stamp is taken at the drop, so time spent waiting for the pool doesn't alter the name.
    saveAndType(std::move(*image), PaneTerminalDrop::stamp(QDateTime::currentDateTime()));
    return true;
}

// Both parameters are taken by value because they must outlive the caller, which goes on at the
// first suspension.
QCoro::Task<> PaneTerminalDropArea::saveAndType(PaneTerminalDrop::DroppedImage image, std::string stamp) {
    QPointer<PaneTerminalDropArea> self(this);
    if (!pool_) {
        pool_ = std::make_unique<QThreadPool>();
        // One thread makes the saves of this area run one after another.
        pool_->setMaxThreadCount(1);
    }
    // The work captures no `this`, so it doesn't depend on the item while it runs.
    auto saving = onPool([image = std::move(image), stamp] {
        return PaneTerminalDrop::saveDroppedImage(image, PaneTerminalDrop::dropsDirectory(), stamp);
    }, *pool_);
    auto saved = co_await saving;
    // The item may have been destroyed during the wait; from here on its members may be used only
    // if it still exists.
    if (!self) co_return;
    if (!saved) {
        log::error("PaneTerminalDrop", "the dropped image could not be saved in " +
                                           PaneTerminalDrop::dropsDirectory().string());
        co_return;
    }
    type({saved->string()});
}

void PaneTerminalDropArea::type(const std::vector<std::string>& paths) {
    std::string text = TerminalDropText::insertion(paths);
    // The pane is looked up at the moment of typing. If it has no controller or host by then,
    // nothing is typed, and a saved image stays in its folder.
    AgentPaneController* c = controller_ ? controller_->agentController(paneID_.toStdString()) : nullptr;
    // Typed only while the pane's program runs; nothing is submitted.
    if (c && c->host() && !text.empty()) c->host()->sendText(text, false);
}

}  // namespace kestrune
