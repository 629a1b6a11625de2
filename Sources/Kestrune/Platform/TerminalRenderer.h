#pragma once
// Paints an emulator's cells into a QPainter: every glyph at its own column (positioned glyph
// runs, one per style and row), cells as wide as the font's advance, box-drawing and block
// characters drawn as lines and fills of their cells so borders join, and characters the font
// lacks centred in their one or two cells. Used by the terminal view; knows nothing of widgets.
// A renderer is used by one thread only: its raw fonts belong to the thread that set them.
#include <QColor>
#include <QFont>
#include <QRawFont>
#include <QRect>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "Platform/TerminalEmulator.h"

class QPainter;

namespace kestrune {

class TerminalRenderer {
public:
    struct Colors {
        QColor foreground{0xE6, 0xE6, 0xE6}, background{0x12, 0x12, 0x12}, caret{0xE6, 0xE6, 0xE6},
            selection{0x44, 0x55, 0x77};
    };
    // Cells from start (inclusive) to end (exclusive), in emulator rows (negative: scroll-back).
    struct Selection {
        int startRow = 0, startCol = 0, endRow = 0, endCol = 0;
        bool contains(int row, int col) const;
    };
    // What a paint shows, copied from the emulator on the GUI thread so that painting may run on
    // another thread: the cells of the rows to paint and what the cursor needs.
    struct Screen {
        int cols = 0;
        int firstRow = 0;  // view row of rows[0]
        std::vector<std::vector<TerminalCell>> rows;
        std::vector<uint8_t> lineSizes;  // per row, as TerminalEmulator::lineSize
        bool reverseVideo = false;
        bool cursorShown = false;  // visible, and the view is at the live screen
        int cursorRow = 0, cursorCol = 0;
        TerminalCursorShape cursorShape = TerminalCursorShape::block;
        // nullptr outside the copied rows.
        const TerminalCell* cellAt(int viewRow, int col) const;
    };
    // Copies view rows [firstRow, endRow) of the emulator, scrolled back by `scrollOffset` lines.
    static Screen capture(const TerminalEmulator& emulator, int scrollOffset, int firstRow, int endRow);

    struct Frame {
        Screen screen;
        int scrollOffset = 0;  // lines scrolled back from the live screen
        std::optional<Selection> selection;
        bool focused = false;
        Colors colors;
    };
    TerminalRenderer();
    // Starts with this font: a renderer whose font is known never measures the default one.
    explicit TerminalRenderer(const QFont& font);
    ~TerminalRenderer();

    void setFont(const QFont& font);
    const QFont& font() const { return fonts_[0].font; }

    // The font's advance, unrounded: column c starts at columnX(c) = round(c * cellWidth()).
    qreal cellWidth() const { return cellWidth_; }
    int cellHeight() const { return cellHeight_; }
    int columnX(int col) const;
    // The pixel size that holds exactly this grid.
    QSize sizeForGrid(int cols, int rows) const;
    // Columns and rows that fit into a size.
    int columnsFor(int width) const;
    int rowsFor(int height) const;

    // Paints the frame's rows with their backgrounds, or only view rows [firstRow, endRow) of
    // them; the caller clears them first.
    void paintRows(QPainter& painter, const Frame& frame);
    void paintRows(QPainter& painter, const Frame& frame, int firstRow, int endRow);

    // Box drawing (U+2500–U+257F) and block elements (U+2580–U+259F).
    static bool drawnAsShape(char32_t c) { return c >= 0x2500 && c <= 0x259F; }
    // Draws a box-drawing or block character into its cell rectangle; false for other characters.
    bool drawShape(QPainter& painter, char32_t c, const QRect& cell, const QColor& color) const;

    // A face the characters the terminal font lacks are drawn from.
    struct Fallback {
        QFont font;
        QRawFont raw;
        bool emoji = false;
    };

private:
    struct Face {
        QFont font;
        // Loaded with the first glyph looked up: a renderer that only measures loads no face.
        std::optional<QRawFont> loaded;
        const QRawFont& raw() {
            if (!loaded) loaded = QRawFont::fromFont(font);
            return *loaded;
        }
        // BMP character -> glyph index + 1, 0 unknown yet; in pages of 256 characters made as
        // they are first drawn, since a terminal draws few scripts.
        std::vector<std::unique_ptr<uint32_t[]>> glyphPages;
    };
    // The glyph of `c` in the face, 0 when the face has none.
    uint32_t glyphFor(Face& face, char32_t c);
    // The fallback face that has `c`, -1 when none does.
    int fallbackFor(char32_t c, bool wide);
    // Text the glyph runs cannot take (other faces, wide characters, combining marks), centred in
    // and clipped to its cells.
    void drawCellText(QPainter& painter, const std::u32string& chars, int faceIndex, const QRect& cell, qreal baseline,
                      const QColor& color);
    void paintCursor(QPainter& painter, const Frame& frame, int firstRow, int endRow);
    // Style 1 single, 2 double, 3 curly, at row `top` with the single line at `y` in the cell.
    void paintUnderline(QPainter& painter, int style, int x0, int x1, int top, int y, const QColor& color) const;

    Face fonts_[4];  // regular, bold, italic, bold italic
    // Found when the terminal font first lacks a character.
    std::optional<std::vector<Fallback>> fallbacks_;
    const std::vector<Fallback>& fallbacks();
    std::unordered_map<uint64_t, int> fallbackOf_;  // character and wideness -> fallback, -1 none
    qreal cellWidth_ = 8;
    int cellHeight_ = 16;
    qreal ascent_ = 12;
    int underlineY_ = 13, strikeY_ = 6;  // in a cell, from the font
    struct Run {
        QRgb color = 0;
        int face = 0;
        QList<quint32> glyphs;
        QList<QPointF> positions;
    };
    std::vector<Run> runs_;  // a row's glyph runs, kept for their room
};

}  // namespace kestrune
