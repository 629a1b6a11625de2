// The mouse on the terminal item: reports for a program that asked for them, otherwise selection
// by character, word and line (counted by the events' own times), copy and paste.
#include "Platform/TerminalView.h"
#include "Platform/TerminalAccessible.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHoverEvent>
#include <QMouseEvent>
#include <QStyleHints>
#include <QWheelEvent>
#include <algorithm>
#include <cctype>
#include <cmath>

namespace kestrune {

namespace {

// A press goes on from the one before when it comes within the double-click interval, by the times
// the events carry (a busy thread that handles a quick triple click late still sees one), and
// near where that one was.
bool continuesClicks(quint64 at, QPointF where, quint64 lastAt, QPointF lastWhere) {
    const QStyleHints* hints = QGuiApplication::styleHints();
    const qreal distance = hints->mouseDoubleClickDistance();
    return at >= lastAt && at - lastAt < static_cast<quint64>(hints->mouseDoubleClickInterval()) &&
           std::abs(where.x() - lastWhere.x()) <= distance && std::abs(where.y() - lastWhere.y()) <= distance;
}

bool isWordCharacter(const TerminalCell& c) {
    if (c.chars.empty()) return false;
    char32_t ch = c.chars[0];
    if (ch > 0x7F) return true;
    return std::isalnum(static_cast<int>(ch)) || ch == '_' || ch == '-' || ch == '.' || ch == '/' || ch == '~' ||
           ch == ':' || ch == '@' || ch == '+' || ch == '%' || ch == '=';
}

}  // namespace

TerminalView::Pos TerminalView::cellAt(const QPoint& p) const {
    int col = std::clamp(static_cast<int>(p.x() / renderer_.cellWidth()), 0, emulator_->cols() - 1);
    int row = std::clamp(p.y() / renderer_.cellHeight(), 0, emulator_->rows() - 1);
    return {row - scrollOffset_, col};
}

bool TerminalView::mouseReporting(Qt::KeyboardModifiers modifiers) const {
    // Shift always selects, as in other terminals.
    return emulator_->mouseMode() != TerminalMouseMode::none && !modifiers.testFlag(Qt::ShiftModifier) && scrollOffset_ == 0;
}

void TerminalView::reportMove(const QPointF& position, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
    Pos p = cellAt(position.toPoint());
    if (emulator_->mouseMode() == TerminalMouseMode::move ||
        (emulator_->mouseMode() == TerminalMouseMode::drag && buttons != Qt::NoButton))
        emulator_->mouseMove(p.row, p.col, modifiersOf(modifiers));
}

namespace {
int buttonNumber(Qt::MouseButton b) {
    switch (b) {
    case Qt::LeftButton: return 1;
    case Qt::MiddleButton: return 2;
    case Qt::RightButton: return 3;
    default: return 0;
    }
}
}  // namespace

void TerminalView::mousePressEvent(QMouseEvent* event) {
    forceActiveFocus(Qt::MouseFocusReason);
    event->accept();
    Pos p = cellAt(event->position().toPoint());
    if (mouseReporting(event->modifiers())) {
        emulator_->mouseMove(p.row, p.col, modifiersOf(event->modifiers()));
        if (int b = buttonNumber(event->button())) emulator_->mouseButton(b, true, modifiersOf(event->modifiers()));
        return;
    }
    if (event->button() == Qt::MiddleButton) {
        if (auto* cb = QGuiApplication::clipboard(); cb && cb->supportsSelection()) pasteText(cb->text(QClipboard::Selection));
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    const bool goesOn = clickCount_ > 0 && continuesClicks(event->timestamp(), event->scenePosition(), lastClickAt_, lastClickWhere_);
    clickCount_ = goesOn ? clickCount_ % 3 + 1 : 1;
    lastClickAt_ = event->timestamp();
    lastClickWhere_ = event->scenePosition();
    TerminalCell cell = emulator_->cell(p.row, p.col);
    if (clickCount_ == 1 && event->modifiers().testFlag(Qt::ControlModifier) && !cell.hyperlink.empty()) {
        linkActivated(QString::fromStdString(cell.hyperlink));
        return;
    }
    selecting_ = true;
    if (clickCount_ == 1) {
        selectUnit_ = SelectUnit::character;
        selectionStart_ = p;
        selectionEnd_ = p;
    } else if (clickCount_ == 2) {
        selectUnit_ = SelectUnit::word;
        selectionStart_ = wordStart(p);
        selectionEnd_ = wordEnd(p);
    } else {
        // The whole line as printed, over every row it wrapped across.
        selectUnit_ = SelectUnit::line;
        const auto [first, last] = emulator_->lineRows(p.row);
        selectionStart_ = Pos{first, 0};
        selectionEnd_ = Pos{last + 1, 0};
    }
    selectionChanged();
}

// Every press of a double click also arrives as a press; clicks are counted there.
void TerminalView::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }

void TerminalView::mouseMoveEvent(QMouseEvent* event) {
    Pos p = cellAt(event->position().toPoint());
    if (mouseReporting(event->modifiers())) {
        reportMove(event->position(), event->buttons(), event->modifiers());
        return;
    }
    if (!selecting_ || !selectionStart_) return;
    switch (selectUnit_) {
    case SelectUnit::character: selectionEnd_ = Pos{p.row, p.col + (p < *selectionStart_ ? 0 : 1)}; break;
    case SelectUnit::word: selectionEnd_ = p < *selectionStart_ ? wordStart(p) : wordEnd(p); break;
    case SelectUnit::line: {
        const auto [first, last] = emulator_->lineRows(p.row);
        selectionEnd_ = p < *selectionStart_ ? Pos{first, 0} : Pos{last + 1, 0};
        break;
    }
    }
    selectionChanged();
}

// Moves without a pressed button arrive as hover events in Qt Quick.
void TerminalView::hoverMoveEvent(QHoverEvent* event) {
    if (mouseReporting(event->modifiers())) reportMove(event->position(), Qt::NoButton, event->modifiers());
}

void TerminalView::mouseReleaseEvent(QMouseEvent* event) {
    if (mouseReporting(event->modifiers())) {
        Pos p = cellAt(event->position().toPoint());
        emulator_->mouseMove(p.row, p.col, modifiersOf(event->modifiers()));
        if (int b = buttonNumber(event->button())) emulator_->mouseButton(b, false, modifiersOf(event->modifiers()));
        return;
    }
    selecting_ = false;
    if (selectionStart_ && *selectionStart_ == selectionEnd_) clearSelection();
    if (hasSelection()) {
        if (auto* cb = QGuiApplication::clipboard(); cb && cb->supportsSelection()) cb->setText(selectedText(), QClipboard::Selection);
    }
}

void TerminalView::wheelEvent(QWheelEvent* event) {
    event->accept();
    if (emulator_->mouseMode() != TerminalMouseMode::none) {
        // One report per notch, as xterm sends; a touchpad's small steps add up to notches.
        wheelReportRest_ += event->angleDelta().y();
        int notches = wheelReportRest_ / 120;
        wheelReportRest_ -= notches * 120;
        if (notches == 0) return;
        Pos p = cellAt(event->position().toPoint());
        emulator_->mouseMove(p.row, p.col);
        for (int i = 0; i < std::abs(notches); ++i) emulator_->mouseButton(notches > 0 ? 4 : 5, true);
        return;
    }
    int steps = event->angleDelta().y() / 40;
    if (steps == 0) return;
    if (emulator_->altScreen()) {
        // Full-screen programs without mouse support scroll with the arrow keys.
        for (int i = 0; i < std::abs(steps); ++i) emulator_->sendKey(steps > 0 ? TerminalKey::up : TerminalKey::down);
        return;
    }
    scrollOffset_ = std::clamp(scrollOffset_ + steps, 0, static_cast<int>(emulator_->scrollbackCount()));
    repaintAll();
}


std::pair<TerminalView::Pos, TerminalView::Pos> TerminalView::orderedSelection() const {
    if (!selectionStart_) return {};
    Pos a = *selectionStart_, b = selectionEnd_;
    if (b < a) std::swap(a, b);
    if (selectUnit_ == SelectUnit::word && selectionEnd_ < *selectionStart_) {
        // Dragging backwards from a word keeps the word under the first click.
        b = wordEnd(*selectionStart_);
    }
    if (selectUnit_ == SelectUnit::line && selectionEnd_ < *selectionStart_) {
        // Dragging up from a line keeps the line under the first click.
        b = Pos{emulator_->lineRows(selectionStart_->row).second + 1, 0};
    }
    return {a, b};
}

// A word goes on across the margin where its line wrapped there.
TerminalView::Pos TerminalView::wordStart(Pos p) const {
    if (!isWordCharacter(emulator_->cell(p.row, p.col))) return p;
    const int cols = emulator_->cols();
    for (;;) {
        while (p.col > 0 && isWordCharacter(emulator_->cell(p.row, p.col - 1))) --p.col;
        if (p.col > 0 || !emulator_->wrapsIntoNext(p.row - 1) || !isWordCharacter(emulator_->cell(p.row - 1, cols - 1))) return p;
        p = Pos{p.row - 1, cols - 1};
    }
}

TerminalView::Pos TerminalView::wordEnd(Pos p) const {
    if (!isWordCharacter(emulator_->cell(p.row, p.col))) return {p.row, p.col + 1};
    const int cols = emulator_->cols();
    for (;;) {
        while (p.col < cols && isWordCharacter(emulator_->cell(p.row, p.col))) ++p.col;
        if (p.col < cols || !emulator_->wrapsIntoNext(p.row) || !isWordCharacter(emulator_->cell(p.row + 1, 0))) return p;
        p = Pos{p.row + 1, 0};
    }
}

QString TerminalView::selectedText() const {
    if (!selectionStart_) return {};
    auto [a, b] = orderedSelection();
    int endRow = b.row, endCol = b.col;
    if (endCol == 0 && endRow > a.row) {
        endRow -= 1;
        endCol = emulator_->cols();
    }
    std::string text = emulator_->text(a.row, a.col, endRow, endCol);
    // Blank rows below the last text carry nothing worth copying.
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return QString::fromStdString(text);
}

void TerminalView::selectAll() {
    selectUnit_ = SelectUnit::character;
    selectionStart_ = Pos{-static_cast<int>(emulator_->scrollbackCount()), 0};
    selectionEnd_ = Pos{emulator_->rows() - 1, emulator_->cols()};
    selectionChanged();
}

std::pair<QPoint, QPoint> TerminalView::selectionBounds() const {
    const auto [a, b] = orderedSelection();
    return {QPoint(a.col, a.row), QPoint(b.col, b.row)};
}

void TerminalView::selectCells(QPoint from, QPoint to) {
    selectUnit_ = SelectUnit::character;
    selectionStart_ = Pos{from.y(), from.x()};
    selectionEnd_ = Pos{to.y(), to.x()};
    selectionChanged();
}

void TerminalView::clearSelection() {
    if (!selectionStart_) return;
    selectionStart_.reset();
    selectionChanged();
}

void TerminalView::selectionChanged() {
    repaintAll();
    if (accessibility_) accessibility_->selectionChanged();
}

void TerminalView::copySelection() {
    if (!hasSelection()) return;
    if (auto* cb = QGuiApplication::clipboard()) cb->setText(selectedText());
}

void TerminalView::pasteFromClipboard() {
    if (auto* cb = QGuiApplication::clipboard()) pasteText(cb->text());
}

void TerminalView::pasteText(const QString& text) {
    if (text.isEmpty()) return;
    if (scrollOffset_ != 0) scrollToBottom();
    emulator_->paste(text.toStdString());
}


}  // namespace kestrune
