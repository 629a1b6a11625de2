/*
 * Turns the rows a terminal shows into one string and offers it to assistive technology through
 * Qt's text interface. A snapshot holds the text along with the tables that map offsets to cells
 * and back, and the accessible item answers its queries from that snapshot. Screen changes just
 * mark the snapshot stale; it is read again on the next query or when the batch timer fires. The
 * timer's refresh compares the old and new snapshots and sends the difference as text and cursor
 * events. Selection runs through the same offsets, shifted by the view's scroll offset.
 */
#include "Platform/TerminalAccessible.h"

#include <QAccessible>
#include <QQuickWindow>
#include <QTextBoundaryFinder>
#include <QtQuick/private/qaccessiblequickitem_p.h>
#include <QtQuick/private/qquickaccessibleattached_p.h>
#include <QtQuick/private/qquickitem_p.h>
#include <algorithm>
#include <functional>
#include <string_view>

#include "Platform/TerminalEmulator.h"
#include "Platform/TerminalView.h"

namespace kestrune {

// MARK: - Screen text

TerminalScreenText TerminalScreenText::read(const TerminalEmulator& emulator, int firstRow, int count, int cursorRow,
                                            int cursorCol) {
    // `text` and the current row's column list grow in step, one column entry per UTF-16 unit, and
    // are cut back together. The offset lookups depend on this. Rows "abc", "" and "de" give the
    // text "abc\n\nde", rowStart {0, 4, 5} and column lists of 3, 0 and 2 entries.
    TerminalScreenText s;
    // Lives until the function returns, so it spans the size query and the reading of all the
    // rows.
    const TerminalEmulator::Hold hold = emulator.hold();
    // A negative count is read as no rows, which leaves the text empty and the cursor offset at 0.
    s.rows = std::max(count, 0);
    s.cols = emulator.cols();
    s.rowStart.reserve(static_cast<size_t>(s.rows));
    s.columnsOf.resize(static_cast<size_t>(s.rows));
    s.rowHash.reserve(static_cast<size_t>(s.rows));
    s.text.reserve(s.rows * (s.cols + 1));
    std::vector<TerminalCell> cells;
    for (int r = 0; r < s.rows; ++r) {
        if (r > 0) s.text.append(QLatin1Char('\n'));
        const int start = static_cast<int>(s.text.size());
        s.rowStart.push_back(start);
        // `firstRow` is the emulator's row number and is negative when scrolled back, while `r`,
        // and the `cursorRow` compared with it, count from the top of this text.
        emulator.rowCells(firstRow + r, cells);
        std::vector<int>& columns = s.columnsOf[static_cast<size_t>(r)];
        int kept = start;  // past the row's last character that is not blank
        size_t keptColumns = 0;
        // On the cursor's row the blanks before the cursor stay: the caret stands where it is.
        const int keepBefore = r == cursorRow ? cursorCol : 0;
        for (int col = 0; col < static_cast<int>(cells.size()); ++col) {
            const TerminalCell& cell = cells[static_cast<size_t>(col)];
            // A cell of width 0 has no character of its own, so its column is missing from the
            // list; offsetOf() then moves on to the next character.
            if (cell.width == 0) continue;
            // An empty cell is written as a space for now, since text may still follow it on the
            // row. Trailing ones are cut off after the loop.
            if (cell.chars.empty()) {
                s.text.append(QLatin1Char(' '));
                columns.push_back(col);
                // With "$" in column 0 and the cursor in column 2, the blank in column 1 is kept
                // and the cursor's offset is 2 into the row; cut off, it would be 1.
                if (col < keepBefore) {
                    kept = static_cast<int>(s.text.size());
                    keptColumns = columns.size();
                }
                continue;
            }
            for (char32_t ch : cell.chars) {
                if (QChar::requiresSurrogates(ch)) {
                    s.text.append(QChar(QChar::highSurrogate(ch)));
                    s.text.append(QChar(QChar::lowSurrogate(ch)));
                    // The first of two entries for this character; the push after the branch adds
                    // the second, so both halves of the pair map to the same cell.
                    columns.push_back(col);
                } else {
                    s.text.append(QChar(static_cast<char16_t>(ch)));
                }
                columns.push_back(col);
            }
            kept = static_cast<int>(s.text.size());
            keptColumns = columns.size();
        }
        s.text.truncate(kept);
        columns.resize(keptColumns);
        // Hashes the row as kept, without its newline, so a change in trailing blanks that were
        // cut off does not count as a change of the row.
        s.rowHash.push_back(std::hash<std::u16string_view>{}(
            std::u16string_view(reinterpret_cast<const char16_t*>(s.text.constData()) + start,
                                static_cast<size_t>(kept - start))));
    }
    // A cursor row outside the text, such as the -1 passed while scrolled back, puts the offset at
    // the end of the text.
    s.cursorOffset = cursorRow >= 0 && cursorRow < s.rows ? s.offsetOf(cursorRow, cursorCol)
                                                          : static_cast<int>(s.text.size());
    return s;
}

// The offset just past the row's last kept character, which is where its newline stands if another
// row follows. The row must exist; it is not clamped here.
int TerminalScreenText::rowEnd(int row) const {
    return rowStart[static_cast<size_t>(row)] + static_cast<int>(columnsOf[static_cast<size_t>(row)].size());
}

int TerminalScreenText::offsetOf(int row, int col) const {
    if (rows == 0) return 0;
    row = std::clamp(row, 0, rows - 1);
    const auto& columns = columnsOf[static_cast<size_t>(row)];
    // The first character at or after the column; past the text a column stands at its end.
    const auto it = std::lower_bound(columns.begin(), columns.end(), col);
    // With a wide character in column 0 and the next one in column 2, the list is {0, 2}: column 1
    // gives index 1, the character after the wide one.
    return rowStart[static_cast<size_t>(row)] + static_cast<int>(it - columns.begin());
}

// Finds the last row starting at or before the offset. With rowStart {0, 4, 5}, offset 3 (the
// first row's newline) gives row 0 and offset 4 gives row 1, the empty one.
int TerminalScreenText::rowOf(int offset) const {
    if (rows == 0) return 0;
    const auto it = std::upper_bound(rowStart.begin(), rowStart.end(), offset);
    return std::max(0, static_cast<int>(it - rowStart.begin()) - 1);
}

std::pair<int, int> TerminalScreenText::cellOf(int offset) const {
    const int row = rowOf(offset);
    if (rows == 0) return {0, 0};
    const auto& columns = columnsOf[static_cast<size_t>(row)];
    const int index = offset - rowStart[static_cast<size_t>(row)];
    if (index >= 0 && index < static_cast<int>(columns.size())) return {row, columns[static_cast<size_t>(index)]};
    // The row's end has no entry in the list, so it is placed one column after the last character:
    // columns {0, 1, 2} and index 3 give column 3. On an empty row the index itself is the column.
    return {row, columns.empty() ? index : columns.back() + 1 + (index - static_cast<int>(columns.size()))};
}

// Gives the first and last differing rows, both inclusive, or {-1, -1} when none differ. Unchanged
// rows in between are covered too: changes in rows 2 and 5 give {2, 5}. A different number of rows
// counts as a change of all the current ones.
std::pair<int, int> TerminalScreenText::changedRows(const TerminalScreenText& older) const {
    if (older.rows != rows) return rows ? std::pair{0, rows - 1} : std::pair{-1, -1};
    int first = -1, last = -1;
    for (int r = 0; r < rows; ++r) {
        if (rowHash[static_cast<size_t>(r)] == older.rowHash[static_cast<size_t>(r)]) continue;
        if (first < 0) first = r;
        last = r;
    }
    return {first, last};
}

// MARK: - The accessible object

namespace {

class TerminalAccessibleItem : public QAccessibleQuickItem {
public:
    explicit TerminalAccessibleItem(TerminalView* view) : QAccessibleQuickItem(view) {}

    TerminalView* view() const { return static_cast<TerminalView*>(object()); }
    TerminalAccessibility* data() const { return view() ? view()->accessibility() : nullptr; }
    // Without a view or its accessibility data, an empty snapshot stands in, so the text queries
    // need no null check of their own.
    const TerminalScreenText& screen() const {
        static const TerminalScreenText none;
        auto* d = data();
        return d ? d->screen() : none;
    }

    QAccessible::Role role() const override { return QAccessible::Terminal; }
    QString text(QAccessible::Text t) const override {
        // A name set on the item itself wins, then the view's label, then a fixed word, so the
        // name is not left empty.
        if (t == QAccessible::Name) {
            const QString given = QAccessibleQuickItem::text(t);
            if (!given.isEmpty()) return given;
            return view() && !view()->accessibleLabel().isEmpty() ? view()->accessibleLabel() : QStringLiteral("Terminal");
        }
        return QAccessibleQuickItem::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleQuickItem::state();
        s.focusable = true;
        s.focused = view() && view()->hasActiveFocus();
        s.multiLine = true;
        s.selectableText = true;
        return s;
    }
    // The terminal is read as one text; what the item draws over it is no part of it.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    void* interface_cast(QAccessible::InterfaceType t) override {
        // The cast matters because the result travels as void*: the text interface is one of
        // several bases, and its address within the object can differ from `this`.
        if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        if (t == QAccessible::ValueInterface || t == QAccessible::ActionInterface) return nullptr;
        return QAccessibleQuickItem::interface_cast(t);
    }

    // Text
    QString text(int startOffset, int endOffset) const override {
        const QString& all = screen().text;
        startOffset = std::clamp(startOffset, 0, static_cast<int>(all.size()));
        endOffset = endOffset < 0 ? static_cast<int>(all.size()) : std::clamp(endOffset, startOffset, static_cast<int>(all.size()));
        return all.mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return static_cast<int>(screen().text.size()); }
    int cursorPosition() const override { return screen().cursorOffset; }
    void setCursorPosition(int) override {}  // the program places its cursor

    // The segment of the given kind that holds the offset, as [start, end).
    std::pair<int, int> segmentAt(int offset, QAccessible::TextBoundaryType type) const {
        const TerminalScreenText& s = screen();
        const int size = static_cast<int>(s.text.size());
        offset = std::clamp(offset, 0, size);
        switch (type) {
        case QAccessible::CharBoundary: return {offset, std::min(offset + 1, size)};
        case QAccessible::NoBoundary: return {0, size};
        case QAccessible::WordBoundary: {
            QTextBoundaryFinder finder(QTextBoundaryFinder::Word, s.text);
            finder.setPosition(offset);
            // An offset already on a boundary starts its own segment; stepping back from there
            // would return the segment before it.
            int start = finder.isAtBoundary() ? offset : finder.toPreviousBoundary();
            finder.setPosition(offset);
            int end = finder.toNextBoundary();
            return {std::max(start, 0), end < 0 ? size : end};
        }
        // Sentences and paragraphs are treated as screen rows. A row's segment includes its
        // newline, so neighbouring segments meet without a gap; the last row ends with the text.
        case QAccessible::SentenceBoundary:
        case QAccessible::ParagraphBoundary:
        case QAccessible::LineBoundary: {
            if (s.rows == 0) return {0, 0};
            const int row = s.rowOf(offset);
            const int end = row + 1 < s.rows ? s.rowStart[static_cast<size_t>(row + 1)] : size;
            return {s.rowStart[static_cast<size_t>(row)], end};
        }
        }
        return {offset, offset};
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override {
        std::tie(*start, *end) = segmentAt(offset, type);
        return text(*start, *end);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override {
        const auto [at, atEnd] = segmentAt(offset, type);
        (void)atEnd;
        if (at <= 0) {
            *start = *end = 0;
            return {};
        }
        // The character just before the current segment belongs to the previous one, so looking
        // that offset up again finds it for any boundary type.
        std::tie(*start, *end) = segmentAt(at - 1, type);
        *end = std::min(*end, at);
        return text(*start, *end);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override {
        const auto [at, atEnd] = segmentAt(offset, type);
        (void)at;
        const int size = characterCount();
        if (atEnd >= size) {
            *start = *end = size;
            return {};
        }
        // The end of the current segment is exclusive, so it is also the first offset of the next
        // one.
        std::tie(*start, *end) = segmentAt(atEnd, type);
        return text(*start, *end);
    }

    // Geometry, in screen coordinates
    QRect characterRect(int offset) const override {
        TerminalView* v = view();
        const TerminalScreenText& s = screen();
        if (!v || s.rows == 0) return {};
        const auto [row, col] = s.cellOf(offset);
        const QSizeF cell = v->cellSize();
        // The end of the text and a newline have no character cell to look up, so they get a
        // rectangle one cell wide. The lookup subtracts the scroll offset to turn a row of the
        // text into an emulator row.
        const bool wide = offset < characterCount() && s.text.at(offset) != QLatin1Char('\n') &&
                          v->emulator().cell(row - v->scrollOffset(), col).width == 2;
        const QPointF topLeft = v->mapToGlobal(QPointF(col * cell.width(), row * cell.height()));
        return QRectF(topLeft, QSizeF(cell.width() * (wide ? 2 : 1), cell.height())).toAlignedRect();
    }
    int offsetAtPoint(const QPoint& point) const override {
        TerminalView* v = view();
        const TerminalScreenText& s = screen();
        if (!v || s.rows == 0) return -1;
        const QPointF p = v->mapFromGlobal(QPointF(point));
        if (p.x() < 0 || p.y() < 0 || p.x() >= v->width() || p.y() >= v->height()) return -1;
        const QSizeF cell = v->cellSize();
        // The view may be taller than its rows; a point in the strip below them counts as the last
        // row.
        const int row = std::min(static_cast<int>(p.y() / cell.height()), s.rows - 1);
        return s.offsetOf(row, static_cast<int>(p.x() / cell.width()));
    }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* start, int* end) const override {
        *start = *end = offset;
        return {};
    }

    // Selection: what the view has selected among the rows shown
    std::optional<std::pair<int, int>> selectedRange() const {
        auto* d = data();
        return d ? d->selectedRange() : std::nullopt;
    }
    // The view has a single selection, so index 0 is the one that exists, and other indexes read
    // as 0, 0 or are ignored.
    int selectionCount() const override { return selectedRange() ? 1 : 0; }
    void selection(int index, int* start, int* end) const override {
        const auto range = index == 0 ? selectedRange() : std::nullopt;
        *start = range ? range->first : 0;
        *end = range ? range->second : 0;
    }
    void setSelection(int index, int start, int end) override {
        TerminalView* v = view();
        if (!v || index != 0) return;
        const TerminalScreenText& s = screen();
        // An empty or reversed range clears the selection instead of selecting anything.
        if (end <= start) {
            v->clearSelection();
            return;
        }
        const auto [r0, c0] = s.cellOf(start);
        const auto [r1, c1] = s.cellOf(end);
        // Offsets give rows counted from the top of the view, while the view selects in emulator
        // rows: scrolled back by 3, the top row is -3.
        const int top = -v->scrollOffset();
        v->selectCells(QPoint(c0, r0 + top), QPoint(c1, r1 + top));
    }
    // Replaces the current selection, as there is no second one to add.
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int index) override {
        if (index == 0 && view()) view()->clearSelection();
    }
};

// Returning null leaves the object to the next factory Qt asks.
QAccessibleInterface* terminalFactory(const QString& className, QObject* object) {
    if (className != QLatin1String(TerminalView::staticMetaObject.className())) return nullptr;
    auto* view = qobject_cast<TerminalView*>(object);
    return view ? new TerminalAccessibleItem(view) : nullptr;
}

}  // namespace

void TerminalAccessibility::markAccessible(TerminalView& view) {
    QQuickItemPrivate::get(&view)->setAccessible();
    // Qt Quick tells a focus change for the nearest item with an attached Accessible: without one
    // of its own, a focused terminal was told as whatever around it has one.
    (void)qmlAttachedPropertiesObject<QQuickAccessibleAttached>(&view, true);
    // Factories are asked in the reverse order of their installing, and Qt Quick's claims every
    // item it is asked for: ours goes last, after Qt Quick's, whenever that was installed.
    QAccessible::removeFactory(terminalFactory);
    QAccessible::installFactory(terminalFactory);
}

// MARK: - Batched changes

TerminalAccessibility::TerminalAccessibility(TerminalView& view) : QObject(&view), view_(view) {
    batch_.setSingleShot(true);
    batch_.setInterval(kBatchMilliseconds);
    connect(&batch_, &QTimer::timeout, this, &TerminalAccessibility::refresh);
}

void TerminalAccessibility::screenChanged() {
    stale_ = true;
    // A running timer is not restarted, so steady output is still told once per interval instead
    // of being put off until it stops. With no assistive technology active, just the stale mark is
    // left.
    if (!batch_.isActive() && QAccessible::isActive()) batch_.start();
}

// Reads the screen again if it is stale. The reference is to the one stored snapshot, which the
// next read overwrites, so offsets taken from it should not be kept across a screen change.
const TerminalScreenText& TerminalAccessibility::screen() {
    if (stale_) {
        const int top = -view_.scrollOffset();
        const TerminalEmulator& e = view_.emulator();
        // The cursor belongs to the unscrolled screen; scrolled back, it is passed as row -1,
        // which matches no row.
        const bool showsCursor = view_.scrollOffset() == 0;
        screen_ = TerminalScreenText::read(e, top, e.rows(), showsCursor ? e.cursorRow() : -1, e.cursorCol());
        stale_ = false;
    }
    return screen_;
}

void TerminalAccessibility::refresh() {
    const TerminalScreenText older = std::move(screen_);
    // The stored snapshot has just been moved from, so it must be read again even if nothing
    // marked it stale.
    stale_ = true;
    const TerminalScreenText& now = screen();
    if (!QAccessible::isActive()) return;
    const auto [first, last] = now.changedRows(older);
    if (first >= 0) {
        // Rows before the first changed one are equal in both texts, so this offset holds for the
        // old and the new one alike.
        const int start = older.rows ? older.rowStart[static_cast<size_t>(std::min(first, older.rows - 1))] : 0;
        const int oldEnd = older.rows ? (last < older.rows ? older.rowEnd(last) : static_cast<int>(older.text.size())) : 0;
        const int newEnd = now.rowEnd(last);
        // One event replaces the whole span: from "ab\ncd" to "ab\ncde" just row 1 differs, so at
        // offset 3 "cd" becomes "cde".
        QAccessibleTextUpdateEvent event(&view_, start, older.text.mid(start, oldEnd - start),
                                         now.text.mid(start, newEnd - start));
        QAccessible::updateAccessibility(&event);
    }
    // Sent after the text event, because the offset counts in the new text.
    if (first >= 0 || now.cursorOffset != older.cursorOffset) {
        QAccessibleTextCursorEvent event(&view_, now.cursorOffset);
        QAccessible::updateAccessibility(&event);
    }
}

// Converts the view's selection to offsets within the rows shown. Parts scrolled out of sight are
// cut off at the start or end of the text.
std::optional<std::pair<int, int>> TerminalAccessibility::selectedRange() {
    if (!view_.hasSelection()) return std::nullopt;
    const auto [from, to] = view_.selectionBounds();
    const TerminalScreenText& s = screen();
    const int top = -view_.scrollOffset();
    auto offsetOf = [&](QPoint cell) {
        const int row = cell.y() - top;
        if (row < 0) return 0;
        if (row >= s.rows) return static_cast<int>(s.text.size());
        return s.offsetOf(row, cell.x());
    };
    const int start = offsetOf(from), end = offsetOf(to);
    // A selection of nothing but blanks past a row's end, or one wholly out of sight, has both
    // ends on the same offset and counts as none.
    if (end <= start) return std::nullopt;
    return std::pair{start, end};
}

void TerminalAccessibility::selectionChanged() {
    if (!QAccessible::isActive()) return;
    // Rows changed since the last read are told first, so the offsets below are the text's.
    if (stale_) {
        batch_.stop();
        refresh();
    }
    const auto range = selectedRange();
    // No selection is told as an empty one at the cursor.
    QAccessibleTextSelectionEvent event(&view_, range ? range->first : screen_.cursorOffset,
                                        range ? range->second : screen_.cursorOffset);
    QAccessible::updateAccessibility(&event);
}

void TerminalAccessibility::labelChanged() {
    if (!QAccessible::isActive()) return;
    // The event carries no name; whoever receives it asks the item's text() for the new one.
    QAccessibleEvent event(&view_, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

}  // namespace kestrune
