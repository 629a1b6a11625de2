#pragma once
// The terminal read by assistive technology: the screen as text (rows joined by line feeds), the
// caret at the cursor, offsets to cells and back, and batched change events. Nothing of it exists
// until an assistive client asks for the terminal's accessible object; from then on the view tells
// it when rows change, and it reads the screen at most a few times a second.
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace kestrune {

class TerminalEmulator;
class TerminalView;

// What the screen shows as text. Trailing blanks of a row are left out; a wide character is one
// character over two columns.
struct TerminalScreenText {
    QString text;
    std::vector<int> rowStart;                // offset of each row's first character
    std::vector<std::vector<int>> columnsOf;  // per row: the column of each of its characters
    std::vector<size_t> rowHash;
    int cursorOffset = 0;
    int rows = 0, cols = 0;

    // Rows [first, first + count) of the emulator (negative rows reach into scroll-back), and the
    // cursor, shown at `cursorRow` of those (-1: not among them).
    static TerminalScreenText read(const TerminalEmulator& emulator, int firstRow, int count, int cursorRow, int cursorCol);
    int rowEnd(int row) const;  // the offset past the row's last character (before its line feed)
    int offsetOf(int row, int col) const;
    // The row and column of a character; the line feed after a row is past its last column.
    std::pair<int, int> cellOf(int offset) const;
    int rowOf(int offset) const;
    // The first and last row whose text differs, or (-1, -1).
    std::pair<int, int> changedRows(const TerminalScreenText& older) const;
};

class TerminalAccessibility : public QObject {
    Q_OBJECT
public:
    explicit TerminalAccessibility(TerminalView& view);

    // The screen's rows changed: the text is read again, and told, within one batch interval.
    void screenChanged();
    // The text as last read; reads it now when rows changed since.
    const TerminalScreenText& screen();
    // Reads the screen and tells what changed since the last read: one text event for the rows
    // between the first and last changed one, and the caret when it moved. What a batch runs.
    void refresh();
    // The name changed (the pane's name or status): told once.
    void labelChanged();
    // The view's selection changed: told at once (after the rows that changed before it), with
    // the selected range of the text shown.
    void selectionChanged();
    // The offsets of what the view has selected among the rows shown; none when nothing is.
    std::optional<std::pair<int, int>> selectedRange();

    // The view takes part in the window's accessibility tree, with the terminal's own object.
    static void markAccessible(TerminalView& view);
    // How long changes wait to be told together.
    static constexpr int kBatchMilliseconds = 250;

private:
    TerminalView& view_;
    TerminalScreenText screen_;
    bool stale_ = true;
    QTimer batch_;
};

}  // namespace kestrune
