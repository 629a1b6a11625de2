#include "Panes/PaneTerminalView.h"

#include <QGuiApplication>
#include <QClipboard>

#include "Panes/TerminalFeedPump.h"
#include "Panes/TerminalHost.h"
#include "Platform/HeapTrim.h"
#include "Platform/QtScheduler.h"
#include "Support/Unicode.h"

namespace kestrune {

PaneTerminalView::PaneTerminalView(QQuickItem* parent) : TerminalView(parent) {
    setObjectName("PaneTerminalView");
    emulator().setClipboardLimit(kClipboardLimit);
    emulator().setClipboardAllowed(false);
    // The daemon marks where its pane's size changed: the screen changes size there.
    emulator().setFollowsSizeMarks(true);
    // A pane built, resized or closed leaves freed pieces of its views and images behind.
    platform::trimHeapSoon();
}

PaneTerminalView::~PaneTerminalView() { platform::trimHeapSoon(); }

void PaneTerminalView::setHost(TerminalHost* host) { host_ = host; }
TerminalHost* PaneTerminalView::host() const { return host_; }

std::function<void(const QString&, bool)>& PaneTerminalView::inputHook() {
    static std::function<void(const QString&, bool)> hook;
    return hook;
}

bool PaneTerminalView::acceptsSize(const QSize& size) const { return size.width() >= 40 && size.height() >= 20; }

void PaneTerminalView::resizeGrid(int rows, int cols) {
    // While its program runs, the screen takes a size where the program's output does: at the
    // daemon's mark of it. A size the layout only passes through, which the program never hears,
    // would cut lines it does not draw again, and output written before the program heard of a
    // size would be drawn at it. A local program being started is spawned at the screen's size,
    // and its first output comes before any mark: the screen keeps that size until one.
    const bool marked = host_ && (host_->status().isRunning() || (host_->launchInFlight() && !host_->remoteClient()));
    if (!marked) {
        TerminalView::resizeGrid(rows, cols);
        return;
    }
    startSizeTimer();
}

void PaneTerminalView::terminalSizeChanged(int, int) {
    platform::trimHeapSoon();
    if (host_) host_->viewGridChanged();
    startSizeTimer();
}

void PaneTerminalView::startSizeTimer() {
    if (!sizeTimer_) {
        sizeTimer_ = new QTimer(this);
        sizeTimer_->setSingleShot(true);
        // Longer than a frame, so the layout pass that follows a window's resize has run.
        sizeTimer_->setInterval(25);
        connect(sizeTimer_, &QTimer::timeout, this, &PaneTerminalView::tellSize);
    }
    if (!sizeTimer_->isActive()) sizeTimer_->start();
}

void PaneTerminalView::tellSize() {
    if (!host_) return;
    // A replay rebuilding the screen holds its sizes; the host asks for the view's once it is in.
    if (host_->isReplaying()) return;
    if (!host_->status().isRunning()) {
        // A program being started is told the view's size as soon as it runs.
        if (!host_->launchInFlight()) applyItemGrid();
        return;
    }
    const QSize grid = itemGrid();
    // A remote host's daemon may be of a version that marks no sizes: there the screen takes the
    // size as it is asked for, and a mark of it that comes later changes nothing.
    if (host_->remoteClient() && (grid.width() != columns() || grid.height() != rows())) {
        emulator().resize(grid.height(), grid.width());
        host_->viewGridChanged();
    }
    host_->viewResized(grid.width(), grid.height());
}

void PaneTerminalView::terminalTitleChanged(const QString& title) {
    if (!host_) return;
    // A title is one line of text: control characters and runs of blanks become one blank, and a
    // program's endless title is cut.
    QString line;
    for (QChar c : title) {
        bool blank = c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format;
        if (!blank) line += c;
        else if (!line.isEmpty() && !line.endsWith(QLatin1Char(' '))) line += QLatin1Char(' ');
        if (line.size() >= 256) break;
    }
    host_->setTitle(line.trimmed());
}

void PaneTerminalView::sendToProgram(std::string_view bytes, bool isEmulatorReply) {
    if (!host_) return;
    // One view answers queries for the pane; the others would type their answers twice.
    if (isEmulatorReply && host_->answeringView() != this) return;
    // The emulator's automatic answers reach the program without counting as user activity.
    host_->write(std::string(bytes));
    // A focus or mouse report the program asked for says where the keyboard or the pointer went
    // (a click that brings the keyboard here, say), not what the user answered: a menu it waits
    // at still waits.
    if (reportingFocus_ || emulator().reportingMouse()) return;
    // After the key: what it sets off (a notice for an emptied line) follows it to the program.
    // A bracketed paste is text for the input line, not an answer to a menu.
    if (!isEmulatorReply) {
        TerminalFeedPump::noteTyped(QtScheduler::shared().clock().now());
        if (bytes == "\x1b[200~") pasting_ = true;
        host_->noteInput(bytes, false, pasting_);
        if (bytes == "\x1b[201~") pasting_ = false;
    }
}

void PaneTerminalView::clipboardCopyRequested(const std::string& bytes) {
    if (!hasActiveFocus() || !unicode::isValidUTF8(bytes)) return;
    if (auto* cb = QGuiApplication::clipboard()) {
        cb->clear();
        cb->setText(QString::fromStdString(bytes));
    }
}

void PaneTerminalView::focusInEvent(QFocusEvent* event) {
    emulator().setClipboardAllowed(true);
    if (host_) host_->viewFocusChanged(this, true);
    reportingFocus_ = true;
    TerminalView::focusInEvent(event);
    reportingFocus_ = false;
}

void PaneTerminalView::focusOutEvent(QFocusEvent* event) {
    emulator().setClipboardAllowed(false);
    if (host_) host_->viewFocusChanged(this, false);
    reportingFocus_ = true;
    TerminalView::focusOutEvent(event);
    reportingFocus_ = false;
}

bool PaneTerminalView::keepsKeyboard(const QQuickItem* focused) {
    if (!focused || qobject_cast<const PaneTerminalView*>(focused)) return false;
    if (focused->flags() & QQuickItem::ItemAcceptsInputMethod) return true;
    for (const QQuickItem* item = focused; item; item = item->parentItem())
        if (item->inherits("QQuickOverlay") || item->inherits("QQuickPopupItem")) return true;
    return false;
}

}  // namespace kestrune
