#include "PaneArea/PaneTerminalDrop.h"

#include <QBuffer>
#include <QImage>
#include <QMimeData>
#include <QUrl>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "Support/AppPaths.h"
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
    std::error_code ec;
    fs::create_directories(dir, ec);
    return dir;
}

std::string stamp(const QDateTime& at) { return at.toString("yyyyMMdd-HHmmss-zzz").toStdString(); }

std::optional<fs::path> saveImage(const QByteArray& png, const fs::path& folder, const std::string& stamp) {
    fs::path temp = folder / (".drop-" + uuid::make() + ".png");
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::nullopt;
    const char* at = png.constData();
    qsizetype left = png.size();
    bool ok = true;
    while (left > 0 && ok) {
        ssize_t n = ::write(fd, at, size_t(left));
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) at += n, left -= n;
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    std::optional<fs::path> placed;
    for (int n = 1; ok && n < 1000 && !placed; ++n) {
        fs::path name = folder / ("dropped-image-" + stamp + (n == 1 ? "" : "-" + std::to_string(n)) + ".png");
        // link() never replaces an existing file: a name another drop took is skipped.
        if (::link(temp.c_str(), name.c_str()) == 0) placed = name;
        else if (errno != EEXIST) break;
    }
    ::unlink(temp.c_str());
    return placed;
}

bool canAccept(const QMimeData& data) {
    for (const QUrl& url : data.urls())
        if (url.isLocalFile()) return true;
    return data.hasFormat("image/png") || data.hasFormat("image/tiff") || data.hasImage();
}

std::vector<std::string> paths(const QMimeData& data, const fs::path& folder, const QDateTime& at) {
    std::vector<std::string> out;
    for (const QUrl& url : data.urls())
        if (url.isLocalFile()) out.push_back(url.toLocalFile().toStdString());
    if (!out.empty()) return out;
    QByteArray png;
    if (data.hasFormat("image/png")) {
        png = data.data("image/png");
    } else {
        QImage image;
        if (data.hasFormat("image/tiff")) image.loadFromData(data.data("image/tiff"), "TIFF");
        if (image.isNull() && data.hasImage()) image = qvariant_cast<QImage>(data.imageData());
        if (image.isNull()) return out;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "PNG")) return out;
    }
    if (png.isEmpty()) return out;
    if (auto saved = saveImage(png, folder, stamp(at))) out.push_back(saved->string());
    return out;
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
    setHighlighted(false);
    if (event->mimeData() && perform(*event->mimeData())) event->acceptProposedAction();
    else event->ignore();
}

bool PaneTerminalDropArea::perform(const QMimeData& data) {
    auto list = PaneTerminalDrop::paths(data, PaneTerminalDrop::dropsDirectory(), QDateTime::currentDateTime());
    if (list.empty()) return false;
    std::string text = TerminalDropText::insertion(list);
    AgentPaneController* c = controller_ ? controller_->agentController(paneID_.toStdString()) : nullptr;
    // Typed only while the pane's program runs; nothing is submitted.
    if (c && c->host() && !text.empty()) c->host()->sendText(text, false);
    return true;
}

}  // namespace kestrune
