/*
 * Turns a captured copy of a terminal's cells into QPainter calls. Setting a font fixes the cell
 * geometry and drops what was cached for the old one; capturing copies rows and cursor state out
 * of the emulator, so painting reads that copy alone. For each row, backgrounds are merged and
 * filled, shapes and odd characters are drawn cell by cell, and ordinary glyphs are collected by
 * face and colour and drawn last; the cursor follows once the rows are done. Column edges come
 * from one rounding function, which makes fills, shapes and glyphs of neighbouring cells agree to
 * the pixel. Glyph indexes, fallback choices and run lists are kept between paints, so painting
 * changes the renderer.
 */
#include "Platform/TerminalRenderer.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>

namespace kestrune {

namespace {

QString toQString(const std::u32string& chars) {
    return QString::fromUcs4(chars.data(), static_cast<qsizetype>(chars.size()));
}

// Where a character the terminal font lacks is looked for, in order: monospaced faces first, then
// symbols, then colour emoji (first of all for a wide cell). The icon font the views draw their
// symbols from is never among them, so a private-use glyph (powerline's U+E0B0) never becomes an
// icon.
constexpr const char* kFallbackFamilies[] = {"DejaVu Sans Mono", "Noto Sans Mono", "Symbola", "Noto Color Emoji",
                                             "DejaVu Sans"};
constexpr const char* kEmojiFamily = "Noto Color Emoji";

// The fallback faces installed for a base font, found once per font for every terminal: finding
// a face asks fontconfig, which would cost each new pane its start.
std::vector<TerminalRenderer::Fallback> rendererFallbackFaces(const QFont& base) {
    // Shared by all renderers in the process, which may live on different threads. The lock is
    // held during the search too, so a second caller with the same font waits and then finds the
    // finished list.
    static std::mutex lock;
    static std::unordered_map<QString, std::vector<TerminalRenderer::Fallback>> known;
    std::lock_guard guard(lock);
    // The entry is made first and filled in place. A font with no fallback installed keeps its
    // empty list, so that search is not repeated either. The key covers the size as well, so a
    // zoomed font gets faces of its own size.
    auto [it, isNew] = known.try_emplace(base.key());
    if (!isNew) return it->second;
    for (const char* family : kFallbackFamilies) {
        QFont f = base;
        f.setFamilies({QString::fromLatin1(family)});
        // No merging: a character this face lacks must not be drawn from whatever else has it.
        f.setStyleStrategy(QFont::StyleStrategy(QFont::NoFontMerging | QFont::PreferAntialias));
        QRawFont raw = QRawFont::fromFont(f);
        // Asking for a family that is not installed yields some substitute instead of a failure.
        // Comparing the name actually loaded with the one asked for keeps substitutes off the
        // list.
        if (!raw.isValid() || raw.familyName().compare(QLatin1String(family), Qt::CaseInsensitive) != 0) continue;
        it->second.push_back({f, raw, QLatin1String(family) == QLatin1String(kEmojiFamily)});
    }
    return it->second;
}

// The private-use area of the basic plane, and planes 15 and 16 from U+F0000 up.
bool isPrivateUse(char32_t c) { return (c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000; }

// Arms of a box-drawing character: up, right, down, left; 0 none, 1 light, 2 heavy, 3 double.
constexpr uint8_t arms(int up, int right, int down, int left) {
    // Two bits per arm, so a weight must be 0 to 3. U+250C, arms(0, 1, 1, 0), packs to 1 << 4 | 1
    // << 2 = 0x14; drawShape unpacks it with the same shifts.
    return static_cast<uint8_t>(up << 6 | right << 4 | down << 2 | left);
}

// U+2500–U+257F. Dashed lines are listed as plain lines and dashed where drawn; arcs are corners;
// the diagonals (U+2571–U+2573) have no arms.
constexpr uint8_t kBoxArms[128] = {
    // 2500
    arms(0, 1, 0, 1), arms(0, 2, 0, 2), arms(1, 0, 1, 0), arms(2, 0, 2, 0),
    arms(0, 1, 0, 1), arms(0, 2, 0, 2), arms(1, 0, 1, 0), arms(2, 0, 2, 0),
    arms(0, 1, 0, 1), arms(0, 2, 0, 2), arms(1, 0, 1, 0), arms(2, 0, 2, 0),
    arms(0, 1, 1, 0), arms(0, 2, 1, 0), arms(0, 1, 2, 0), arms(0, 2, 2, 0),
    // 2510
    arms(0, 0, 1, 1), arms(0, 0, 1, 2), arms(0, 0, 2, 1), arms(0, 0, 2, 2),
    arms(1, 1, 0, 0), arms(1, 2, 0, 0), arms(2, 1, 0, 0), arms(2, 2, 0, 0),
    arms(1, 0, 0, 1), arms(1, 0, 0, 2), arms(2, 0, 0, 1), arms(2, 0, 0, 2),
    arms(1, 1, 1, 0), arms(1, 2, 1, 0), arms(2, 1, 1, 0), arms(1, 1, 2, 0),
    // 2520
    arms(2, 1, 2, 0), arms(2, 2, 1, 0), arms(1, 2, 2, 0), arms(2, 2, 2, 0),
    arms(1, 0, 1, 1), arms(1, 0, 1, 2), arms(2, 0, 1, 1), arms(1, 0, 2, 1),
    arms(2, 0, 2, 1), arms(2, 0, 1, 2), arms(1, 0, 2, 2), arms(2, 0, 2, 2),
    arms(0, 1, 1, 1), arms(0, 1, 1, 2), arms(0, 2, 1, 1), arms(0, 2, 1, 2),
    // 2530
    arms(0, 1, 2, 1), arms(0, 1, 2, 2), arms(0, 2, 2, 1), arms(0, 2, 2, 2),
    arms(1, 1, 0, 1), arms(1, 1, 0, 2), arms(1, 2, 0, 1), arms(1, 2, 0, 2),
    arms(2, 1, 0, 1), arms(2, 1, 0, 2), arms(2, 2, 0, 1), arms(2, 2, 0, 2),
    arms(1, 1, 1, 1), arms(1, 1, 1, 2), arms(1, 2, 1, 1), arms(1, 2, 1, 2),
    // 2540
    arms(2, 1, 1, 1), arms(1, 1, 2, 1), arms(2, 1, 2, 1), arms(2, 1, 1, 2),
    arms(2, 2, 1, 1), arms(1, 1, 2, 2), arms(1, 2, 2, 1), arms(2, 2, 1, 2),
    arms(1, 2, 2, 2), arms(2, 1, 2, 2), arms(2, 2, 2, 1), arms(2, 2, 2, 2),
    arms(0, 1, 0, 1), arms(0, 2, 0, 2), arms(1, 0, 1, 0), arms(2, 0, 2, 0),
    // 2550
    arms(0, 3, 0, 3), arms(3, 0, 3, 0), arms(0, 3, 1, 0), arms(0, 1, 3, 0),
    arms(0, 3, 3, 0), arms(0, 0, 1, 3), arms(0, 0, 3, 1), arms(0, 0, 3, 3),
    arms(1, 3, 0, 0), arms(3, 1, 0, 0), arms(3, 3, 0, 0), arms(1, 0, 0, 3),
    arms(3, 0, 0, 1), arms(3, 0, 0, 3), arms(1, 3, 1, 0), arms(3, 1, 3, 0),
    // 2560
    arms(3, 3, 3, 0), arms(1, 0, 1, 3), arms(3, 0, 3, 1), arms(3, 0, 3, 3),
    arms(0, 3, 1, 3), arms(0, 1, 3, 1), arms(0, 3, 3, 3), arms(1, 3, 0, 3),
    arms(3, 1, 0, 1), arms(3, 3, 0, 3), arms(1, 3, 1, 3), arms(3, 1, 3, 1),
    arms(3, 3, 3, 3), arms(0, 1, 1, 0), arms(0, 0, 1, 1), arms(1, 0, 0, 1),
    // 2570
    arms(1, 1, 0, 0), 0, 0, 0,
    arms(0, 0, 0, 1), arms(1, 0, 0, 0), arms(0, 1, 0, 0), arms(0, 0, 1, 0),
    arms(0, 0, 0, 2), arms(2, 0, 0, 0), arms(0, 2, 0, 0), arms(0, 0, 2, 0),
    arms(0, 2, 0, 1), arms(1, 0, 2, 0), arms(0, 1, 0, 2), arms(2, 0, 1, 0),
};

// Dashed lines: how many dashes a character's line is broken into.
int dashesOf(char32_t c) {
    switch (c) {
    case 0x2504: case 0x2505: case 0x2506: case 0x2507: return 3;
    case 0x2508: case 0x2509: case 0x250A: case 0x250B: return 4;
    case 0x254C: case 0x254D: case 0x254E: case 0x254F: return 2;
    // Zero means an unbroken line.
    default: return 0;
    }
}

}  // namespace

// Compares in reading order, not as a rectangle: from (2, 5) to (3, 4) the selection takes row 2
// from column 5 to its end and row 3 up to column 3. An equal start and end contain nothing.
bool TerminalRenderer::Selection::contains(int row, int col) const {
    auto before = [](int r1, int c1, int r2, int c2) { return r1 != r2 ? r1 < r2 : c1 < c2; };
    return !before(row, col, startRow, startCol) && before(row, col, endRow, endCol);
}

const TerminalCell* TerminalRenderer::Screen::cellAt(int viewRow, int col) const {
    // Rows are stored from the first one captured: with firstRow 8, view row 10 is rows[2].
    const int i = viewRow - firstRow;
    if (i < 0 || i >= static_cast<int>(rows.size()) || col < 0 || col >= static_cast<int>(rows[static_cast<size_t>(i)].size()))
        return nullptr;
    return &rows[static_cast<size_t>(i)][static_cast<size_t>(col)];
}

TerminalRenderer::Screen TerminalRenderer::capture(const TerminalEmulator& emulator, int scrollOffset, int firstRow,
                                                   int endRow) {
    Screen screen;
    screen.cols = emulator.cols();
    firstRow = std::clamp(firstRow, 0, emulator.rows());
    // Clamped against the already clamped first row, so a reversed or outlying range becomes an
    // empty one and the sizes below cannot go negative.
    endRow = std::clamp(endRow, firstRow, emulator.rows());
    screen.firstRow = firstRow;
    screen.rows.resize(static_cast<size_t>(endRow - firstRow));
    screen.lineSizes.assign(static_cast<size_t>(endRow - firstRow), 0);
    for (int row = firstRow; row < endRow; ++row) {
        // View rows count from the top of what is shown, emulator rows from the top of the live
        // screen: scrolled back by 3, view row 0 is emulator row -3, in the scroll-back.
        screen.lineSizes[static_cast<size_t>(row - firstRow)] = static_cast<uint8_t>(emulator.lineSize(row - scrollOffset));
        emulator.rowCells(row - scrollOffset, screen.rows[static_cast<size_t>(row - screen.firstRow)]);
    }
    screen.reverseVideo = emulator.reverseVideo();
    // The cursor belongs to the live screen; scrolled back, its row number would point at an
    // unrelated line.
    screen.cursorShown = scrollOffset == 0 && emulator.cursorVisible();
    screen.cursorRow = emulator.cursorRow();
    screen.cursorCol = emulator.cursorCol();
    screen.cursorShape = emulator.cursorShape();
    return screen;
}

TerminalRenderer::TerminalRenderer() : TerminalRenderer(QFont(QStringLiteral("monospace"))) {}

// Everything measured comes from setFont, so a renderer has valid cell metrics as soon as it
// exists.
TerminalRenderer::TerminalRenderer(const QFont& font) { setFont(font); }

TerminalRenderer::~TerminalRenderer() = default;

// Replaces the four faces and the metrics together. Everything cached from the old font has to go
// with it: glyph indexes mean something only in the face they were looked up in, and the
// remembered fallback numbers are positions in the fallback list.
void TerminalRenderer::setFont(const QFont& font) {
    QFont base = font;
    base.setStyleHint(QFont::Monospace);
    base.setKerning(false);
    for (int i = 0; i < 4; ++i) {
        QFont f = base;
        // Bit 0 is bold and bit 1 italic. The painting code builds its face index the same way, so
        // 3 is bold italic.
        f.setBold(i & 1);
        f.setItalic(i & 2);
        fonts_[i].font = f;
        fonts_[i].loaded.reset();
        // Made with the first glyph looked up: a view's renderer that only measures needs none.
        fonts_[i].glyphPages.clear();
    }
    fallbacks_.reset();
    fallbackOf_.clear();
    QFontMetricsF m(base);
    // The advance itself: rounding it up would push every glyph off its cell a little more per
    // column.
    cellWidth_ = std::max<qreal>(1, m.horizontalAdvance(QLatin1Char('M')));
    cellHeight_ = std::max(1, static_cast<int>(std::ceil(m.height())));
    // A whole number keeps baselines on whole pixels, since row tops are whole as well.
    ascent_ = std::round(m.ascent());
    // At least one pixel below the baseline, yet never under the cell's last pixel line, where it
    // would fall into the next row.
    underlineY_ = static_cast<int>(std::min<qreal>(ascent_ + std::max<qreal>(1, m.underlinePos()), cellHeight_ - 1));
    strikeY_ = static_cast<int>(ascent_ - m.strikeOutPos());
}

// Each edge is rounded from the exact product, so errors do not add up. At a width of 8.4 columns
// 1, 2 and 3 start at 8, 17 and 25: cells are 8 or 9 pixels wide, and one cell's right edge is
// exactly the next one's left. Take a cell's width from two edges, not from cellWidth_.
int TerminalRenderer::columnX(int col) const { return static_cast<int>(std::lround(col * cellWidth_)); }

QSize TerminalRenderer::sizeForGrid(int cols, int rows) const {
    // The small subtraction absorbs floating-point noise: ten columns of 8.4 that come out a hair
    // above 84 must not ask for 85 pixels.
    return {static_cast<int>(std::ceil(cols * cellWidth_ - 1e-6)), rows * cellHeight_};
}

int TerminalRenderer::columnsFor(int width) const {
    // The counterpart of sizeForGrid: 84 / 8.4 may come out just under 10, and the small addition
    // keeps the tenth column. A view narrower than one cell still gets one column.
    return std::max(1, static_cast<int>(std::floor((width + 1e-6) / cellWidth_)));
}

int TerminalRenderer::rowsFor(int height) const { return std::max(1, height / cellHeight_); }

// Looks the character up once per face and remembers the answer for the basic plane; characters
// above it are asked for anew each time. U+2500 lives in page 0x25, slot 0.
uint32_t TerminalRenderer::glyphFor(Face& face, char32_t c) {
    auto lookUp = [&]() -> uint32_t {
        char32_t ch = c;
        QString s = QString::fromUcs4(&ch, 1);
        QList<quint32> glyphs = face.raw().glyphIndexesForString(s);
        // Anything but exactly one glyph counts as missing, which sends the character to
        // drawCellText.
        return glyphs.size() == 1 ? glyphs[0] : 0;
    };
    if (c >= 0x10000) return lookUp();
    if (face.glyphPages.empty()) face.glyphPages.resize(0x100);
    auto& page = face.glyphPages[c >> 8];
    if (!page) page = std::make_unique<uint32_t[]>(0x100);  // zeroed: nothing known yet
    uint32_t& slot = page[c & 0xFF];
    // Stored plus one, so that 0 can mean "not asked yet". A character the face lacks is stored as
    // 1 and returned as 0, without another lookup.
    if (slot == 0) slot = lookUp() + 1;
    return slot - 1;
}

const std::vector<TerminalRenderer::Fallback>& TerminalRenderer::fallbacks() {
    // Searched with the regular face, so fallback characters are drawn upright and in normal
    // weight even in bold or italic cells.
    if (!fallbacks_) fallbacks_ = rendererFallbackFaces(fonts_[0].font);
    return *fallbacks_;
}

int TerminalRenderer::fallbackFor(char32_t c, bool wide) {
    // Wideness is part of the key because the same character may go to a different face in a wide
    // cell. U+2603 is kept under 0x4C06 when narrow and 0x4C07 when wide.
    const uint64_t key = (uint64_t(c) << 1) | (wide ? 1 : 0);
    if (auto it = fallbackOf_.find(key); it != fallbackOf_.end()) return it->second;
    int found = -1;
    const auto& faces = fallbacks();
    // A wide cell is most likely an emoji: the colour face goes first.
    for (int pass = 0; pass < 2 && found < 0; ++pass)
        for (size_t i = 0; i < faces.size() && found < 0; ++i)
            if (faces[i].emoji == (wide == (pass == 0)) && faces[i].raw.supportsCharacter(uint(c)))
                found = int(i);
    // A failed search is remembered as -1, so a character nobody has costs one search per font.
    fallbackOf_.emplace(key, found);
    return found;
}

// The slow path: measures the text, shrinks it if needed and draws it centred. `chars` must not be
// empty, since its first character alone decides which face draws the whole cluster.
void TerminalRenderer::drawCellText(QPainter& painter, const std::u32string& chars, int faceIndex, const QRect& cell,
                                    qreal baseline, const QColor& color) {
    const char32_t c = chars[0];
    const QFont* font = &fonts_[faceIndex].font;
    if (glyphFor(fonts_[faceIndex], c) == 0) {
        // Judged by the pixel width, allowing for the rounding of columns: at 8.4 a narrow cell
        // has 8 or 9 pixels and passes for narrow, while a double one has 17 or so and exceeds 9.
        const int fallback = fallbackFor(c, cell.width() > std::lround(cellWidth_) + 1);
        if (fallback >= 0) font = &fallbacks()[static_cast<size_t>(fallback)].font;
        // Nothing here has it: a private-use character stays blank rather than turn into
        // another font's icon.
        else if (isPrivateUse(c)) return;
    }
    const QString text = toQString(chars);
    QFont scaled = *font;
    qreal advance = QFontMetricsF(scaled).horizontalAdvance(text);
    // A glyph wider than its cells (an emoji in a narrow cell) is shrunk to fit them.
    if (advance > cell.width() + 0.5 && advance > 0) {
        // A font sized in points reports a pixel size of -1, so the resolved size is asked for
        // instead. Size 14 with an advance of 18 in a 9-pixel cell becomes 7; the advance is then
        // measured again, because centring depends on it.
        const qreal size = scaled.pixelSize() > 0 ? scaled.pixelSize() : QFontInfo(scaled).pixelSize();
        scaled.setPixelSize(std::max(1, static_cast<int>(std::floor(size * cell.width() / advance))));
        advance = QFontMetricsF(scaled).horizontalAdvance(text);
    }
    painter.save();
    // Whatever the face draws stays inside the character's own cells.
    painter.setClipRect(cell, Qt::IntersectClip);
    painter.setFont(scaled);
    painter.setPen(color);
    painter.drawText(QPointF(cell.x() + (cell.width() - advance) / 2, baseline), text);
    painter.restore();
}

void TerminalRenderer::paintRows(QPainter& painter, const Frame& frame) {
    paintRows(painter, frame, frame.screen.firstRow, frame.screen.firstRow + static_cast<int>(frame.screen.rows.size()));
}

// Coordinates are those of the whole view: row r is painted at r * cellHeight_ whatever range is
// asked for. A painter for an image holding only some rows has to be translated by the caller.
void TerminalRenderer::paintRows(QPainter& painter, const Frame& frame, int firstRow, int endRow) {
    const Screen& screen = frame.screen;
    const Colors& colors = frame.colors;
    const int cols = screen.cols;
    const bool reverseScreen = screen.reverseVideo;
    // The range is cut to the rows the screen really holds, which keeps the row index below within
    // bounds.
    firstRow = std::max(firstRow, screen.firstRow);
    endRow = std::min(endRow, screen.firstRow + static_cast<int>(screen.rows.size()));
    auto resolve = [&](const TerminalColor& c, bool foreground) {
        if (c.isDefault) return foreground ? colors.foreground : colors.background;
        return QColor(c.red, c.green, c.blue);
    };
    // One glyph run per face and colour in a row: each glyph at its column's position. The lists
    // are kept from row to row (and paint to paint), so a row costs them no allocation.
    std::vector<Run>& runs = runs_;
    const int underlineY = underlineY_, strikeY = strikeY_;
    for (int row = firstRow; row < endRow; ++row) {
        // Selections are kept in emulator rows, so they stay with their text while the view
        // scrolls.
        const int line = row - frame.scrollOffset;
        const int top = row * cellHeight_;
        const qreal baseline = top + ascent_;
        size_t used = 0;
        const size_t index = static_cast<size_t>(row - screen.firstRow);
        // A screen without line sizes is painted at normal size.
        const int lineSize = index < screen.lineSizes.size() ? screen.lineSizes[index] : 0;
        if (lineSize) {
            // Double width draws the row's cells twice as wide; double height draws them twice
            // as tall and keeps the top or the bottom half.
            painter.save();
            // Set before the scaling, so it is in plain view pixels. It cuts off the columns that
            // doubling pushes past the right edge and the half of a double-height line that
            // belongs to the neighbouring row.
            painter.setClipRect(QRect(0, top, columnX(cols), cellHeight_), Qt::IntersectClip);
            // With 16-pixel cells and top 32, the middle of the row, y 40, lands at 48 for size 2,
            // leaving the top half inside the clip, and at 32 for size 3, leaving the bottom half.
            painter.translate(0, lineSize == 3 ? top - cellHeight_ : top);
            painter.scale(2, lineSize >= 2 ? 2 : 1);
            painter.translate(0, -top);
        }
        // Neighbouring cells of one background are filled as one rectangle.
        int fillFrom = 0, fillTo = 0;
        QColor fillColor;
        // Holds one pending rectangle and paints it when the next range does not adjoin it or has
        // another colour. An empty range, fill(0, 0, QColor()), just flushes; this has to happen
        // before anything is drawn directly, or the late background would cover it.
        auto fill = [&](int x0, int x1, const QColor& color) {
            if (fillTo > fillFrom && fillTo == x0 && fillColor == color) {
                fillTo = x1;
                return;
            }
            if (fillTo > fillFrom) painter.fillRect(fillFrom, top, fillTo - fillFrom, cellHeight_, fillColor);
            fillFrom = x0;
            fillTo = x1;
            fillColor = color;
        };
        const auto& cells = screen.rows[index];
        for (int col = 0; col < cols; ++col) {
            // Each row must hold at least `cols` cells.
            const TerminalCell& cell = cells[static_cast<size_t>(col)];
            // Such a cell takes no space of its own; a wider cell before it already reaches over
            // its column.
            if (cell.width == 0) continue;
            const int span = std::max(1, cell.width);
            const int x0 = columnX(col), x1 = columnX(col + span);
            QColor fg = resolve(cell.foreground, true);
            QColor bg = resolve(cell.background, false);
            // A reversed cell on a reversed screen comes out normal again.
            const bool reversed = cell.reverse != reverseScreen;
            if (reversed) std::swap(fg, bg);
            const bool selected = frame.selection && frame.selection->contains(line, col);
            if (selected) fill(x0, x1, colors.selection);
            else if (!cell.background.isDefault || reversed) fill(x0, x1, bg);
            // A blank or a space leaves nothing to draw but its background.
            if (!cell.chars.empty() && !(cell.chars.size() == 1 && cell.chars[0] == U' ')) {
                const char32_t c = cell.chars[0];
                const int faceIndex = (cell.bold ? 1 : 0) + (cell.italic ? 2 : 0);
                if (cell.chars.size() == 1 && drawnAsShape(c)) {
                    fill(0, 0, QColor());  // the shape goes over its own background
                    drawShape(painter, c, QRect(x0, top, x1 - x0, cellHeight_), fg);
                } else if (uint32_t glyph = cell.chars.size() == 1 && span == 1 ? glyphFor(fonts_[faceIndex], c) : 0) {
                    QRgb rgb = fg.rgba();
                    Run* run = nullptr;
                    // Only the first `used` entries belong to this row; those beyond are leftovers
                    // whose lists wait for reuse. A row seldom mixes many styles, so a linear
                    // search is enough.
                    for (size_t i = 0; i < used && !run; ++i)
                        if (runs[i].color == rgb && runs[i].face == faceIndex) run = &runs[i];
                    if (!run) {
                        if (used == runs.size()) runs.emplace_back();
                        run = &runs[used++];
                        run->color = rgb;
                        run->face = faceIndex;
                        // Resizing to zero empties the list but keeps its memory, which is the
                        // point of holding on to the runs.
                        run->glyphs.resize(0);
                        run->positions.resize(0);
                    }
                    run->glyphs.push_back(glyph);
                    // Positions are already final view coordinates, which is why the run is later
                    // drawn at the origin.
                    run->positions.push_back(QPointF(x0, baseline));
                } else {
                    // Fallback fonts, wide characters and combining marks: centred in their cells.
                    fill(0, 0, QColor());
                    drawCellText(painter, cell.chars, faceIndex, QRect(x0, top, x1 - x0, cellHeight_), baseline, fg);
                }
            }
            if (cell.underline || !cell.hyperlink.empty() || cell.strike) fill(0, 0, QColor());
            if (cell.underline || !cell.hyperlink.empty()) {
                // The fallback is the colour after any reversal, so the line matches the text it
                // belongs to.
                const QColor line = cell.underlineColor.isDefault ? fg : QColor(cell.underlineColor.red, cell.underlineColor.green,
                                                                                cell.underlineColor.blue);
                // A hyperlink without an underline of its own gets the single one.
                paintUnderline(painter, cell.underline ? cell.underline : 1, x0, x1, top, underlineY, line);
            }
            if (cell.strike) painter.fillRect(x0, top + strikeY, x1 - x0, 1, fg);
        }
        // The last background must be down before the glyph runs are drawn over it.
        fill(0, 0, QColor());
        for (size_t i = 0; i < used; ++i) {
            Run& run = runs[i];
            {
                QGlyphRun glyphRun;
                glyphRun.setRawFont(fonts_[run.face].raw());
                glyphRun.setGlyphIndexes(run.glyphs);
                glyphRun.setPositions(run.positions);
                painter.setPen(QColor::fromRgba(run.color));
                painter.drawGlyphRun(QPointF(0, 0), glyphRun);
            }
            // The run shared the lists; gone, they are this renderer's alone again and keep
            // their room.
        }
        // Ends the doubling, so the next row and the cursor start from the caller's transform.
        if (lineSize) painter.restore();
    }
    // Comes last because the block cursor covers its cell and draws the character again on top.
    paintCursor(painter, frame, firstRow, endRow);
}

void TerminalRenderer::paintUnderline(QPainter& painter, int style, int x0, int x1, int top, int y, const QColor& color) const {
    // Double and curly lines need two pixels more than the single one; they move up into the
    // cell when the font leaves no room below it.
    const int lowest = cellHeight_ - 1;
    if (style == 2) {
        // With 16-pixel cells and y 14 the second line would fall at 16; it is held at 15 and the
        // first moves to 13, keeping the gap between them.
        const int second = std::min(y + 2, lowest);
        const int first = second - 2;
        painter.fillRect(x0, top + first, x1 - x0, 1, color);
        painter.fillRect(x0, top + second, x1 - x0, 1, color);
    } else if (style == 3) {
        // A wave of one period per cell, its crests a pixel above and below the line, drawn
        // from the column's own start so that neighbouring cells join.
        const int mid = std::clamp(y, 1, std::max(1, lowest - 1));
        const qreal period = std::max<qreal>(4, cellWidth_);
        QPainterPath wave;
        // Starting on a multiple of the period keeps the phase equal across cells. Column 1 at 8.4
        // begins at pixel 8, just short of one period, so its wave starts back at 0; the clip
        // below removes the part outside the cell.
        const qreal start = std::floor(x0 / period) * period;
        wave.moveTo(start, top + mid + 0.5);
        for (qreal x = start; x < x1; x += period / 2) {
            // Half periods alternate between up and down. A quadratic curve reaches only half way
            // to its control point, so the doubled offset of 3 gives a crest of 1.5.
            const qreal crest = (static_cast<long>(std::lround((x - start) / (period / 2))) % 2 == 0) ? -1.5 : 1.5;
            wave.quadTo(x + period / 4, top + mid + 0.5 + crest * 2, x + period / 2, top + mid + 0.5);
        }
        painter.save();
        painter.setClipRect(QRect(x0, top, x1 - x0, cellHeight_), Qt::IntersectClip);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(QPen(color, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(wave);
        painter.restore();
    } else {
        painter.fillRect(x0, top + y, x1 - x0, 1, color);
    }
}

// Draws on top of finished rows. The row test matters when a frame is painted in parts: only the
// part containing the cursor's row draws it.
void TerminalRenderer::paintCursor(QPainter& painter, const Frame& frame, int firstRow, int endRow) {
    const Screen& screen = frame.screen;
    if (frame.scrollOffset != 0 || !screen.cursorShown) return;
    const int row = screen.cursorRow, col = screen.cursorCol;
    if (row < firstRow || row >= endRow) return;
    const TerminalCell* under = screen.cellAt(row, col);
    if (!under) return;  // not among the rows painted
    const TerminalCell& cell = *under;
    // On a wide character the cursor covers all of its columns.
    const int span = std::max(1, cell.width);
    const int x0 = columnX(col), x1 = columnX(col + span);
    QRect rect(x0, row * cellHeight_, x1 - x0, cellHeight_);
    const QColor& caret = frame.colors.caret;
    switch (screen.cursorShape) {
    case TerminalCursorShape::block:
        if (!frame.focused) {
            painter.setPen(caret);
            painter.setBrush(Qt::NoBrush);
            // The pen draws one pixel beyond a rectangle's width and height, so it is shrunk to
            // keep the outline inside the cell.
            painter.drawRect(rect.adjusted(0, 0, -1, -1));
            break;
        }
        painter.fillRect(rect, caret);
        if (!cell.chars.empty()) {
            const QColor& inverse = frame.colors.background;
            if (cell.chars.size() == 1 && drawnAsShape(cell.chars[0])) {
                drawShape(painter, cell.chars[0], rect, inverse);
            } else {
                drawCellText(painter, cell.chars, (cell.bold ? 1 : 0) + (cell.italic ? 2 : 0), rect, rect.y() + ascent_,
                             QColor(inverse.rgb()));
            }
        }
        break;
    case TerminalCursorShape::underline:
        // QRect::bottom() is the last pixel line inside the rectangle, so this fills the cell's
        // lowest two: 14 and 15 of a 16-pixel cell.
        painter.fillRect(rect.x(), rect.bottom() - 1, rect.width(), 2, caret);
        break;
    case TerminalCursorShape::bar:
        painter.fillRect(rect.x(), rect.y(), 2, rect.height(), caret);
        break;
    }
}

bool TerminalRenderer::drawShape(QPainter& painter, char32_t c, const QRect& cell, const QColor& color) const {
    if (!drawnAsShape(c)) return false;
    const int left = cell.left(), top = cell.top(), width = cell.width(), height = cell.height();
    // Both are exclusive, one past the cell's last pixel, unlike QRect's own right() and bottom().
    const int right = left + width, bottom = top + height;
    if (c >= 0x2580) {
        // Block elements: fills of eighths, halves, quadrants and shades.
        auto fill = [&](int x0, int y0, int x1, int y1) { painter.fillRect(x0, y0, x1 - x0, y1 - y0, color); };
        // Rounding the edge, not the thickness, lets complementary blocks meet: a lower block
        // starts exactly where the matching upper part ends.
        auto eighthY = [&](int n) { return top + static_cast<int>(std::lround(height * n / 8.0)); };
        auto eighthX = [&](int n) { return left + static_cast<int>(std::lround(width * n / 8.0)); };
        const int midX = left + width / 2, midY = top + height / 2;
        switch (c) {
        case 0x2580: fill(left, top, right, midY); return true;
        case 0x2588: fill(left, top, right, bottom); return true;
        case 0x2590: fill(midX, top, right, bottom); return true;
        case 0x2594: fill(left, top, right, eighthY(1)); return true;
        case 0x2595: fill(eighthX(7), top, right, bottom); return true;
        case 0x2591: case 0x2592: case 0x2593: {
            QColor shade = color;
            // Shades are the text colour made more transparent, not a dot pattern, so the cell's
            // background has to be painted already.
            shade.setAlphaF(color.alphaF() * (c == 0x2591 ? 0.25 : c == 0x2592 ? 0.5 : 0.75));
            painter.fillRect(cell, shade);
            return true;
        }
        default: break;
        }
        if (c >= 0x2581 && c <= 0x2587) {  // lower one to seven eighths
            // U+2583, three eighths, runs from eighthY(5) to the bottom: pixels 10 to 15 of a
            // 16-pixel cell.
            fill(left, eighthY(8 - static_cast<int>(c - 0x2580)), right, bottom);
            return true;
        }
        if (c >= 0x2589 && c <= 0x258F) {  // left seven to one eighths
            // These run from wide to narrow as the code grows: U+258B gives 8 - 3, so five
            // eighths.
            fill(left, top, eighthX(8 - static_cast<int>(c - 0x2588)), bottom);
            return true;
        }
        // Quadrants: upper left, upper right, lower left, lower right.
        static const uint8_t quadrants[10] = {0b0010, 0b0001, 0b1000, 0b1011, 0b1001, 0b1110, 0b1101, 0b0100, 0b0110, 0b0111};
        // The cases above have returned for everything below U+2596, so the index is 0 to 9.
        // U+259A is 0b1001: upper left and lower right.
        uint8_t q = quadrants[c - 0x2596];
        if (q & 0b1000) fill(left, top, midX, midY);
        if (q & 0b0100) fill(midX, top, right, midY);
        if (q & 0b0010) fill(left, midY, midX, bottom);
        if (q & 0b0001) fill(midX, midY, right, bottom);
        return true;
    }
    // Taken from the font's column width, not from this cell's, so lines are equally thick in 8-
    // and 9-pixel cells. At 8.4 it is one pixel.
    const int light = std::max(1, static_cast<int>(std::lround(cellWidth_ / 8.0)));
    if (c >= 0x2571 && c <= 0x2573) {
        QPen pen(color, light);
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(pen);
        // U+2571 rises to the right, U+2572 falls, and U+2573 passes both tests and gets the two
        // lines.
        if (c != 0x2572) painter.drawLine(QPointF(left, bottom), QPointF(right, top));
        if (c != 0x2571) painter.drawLine(QPointF(left, top), QPointF(right, bottom));
        painter.restore();
        return true;
    }
    const uint8_t a = kBoxArms[c - 0x2500];
    const int up = a >> 6 & 3, rightArm = a >> 4 & 3, down = a >> 2 & 3, leftArm = a & 3;
    // Only heavy lines are thicker. A double line counts as light because each of its two strokes
    // is, and an absent arm also yields the light width, which gives a lone half line a centre to
    // reach.
    auto thickness = [&](int weight) { return weight == 2 ? 2 * light : light; };
    // Lines run through the cell's centre and reach its edges, so neighbours join.
    const int cx = left + width / 2, cy = top + height / 2;
    const int vertical = std::max(thickness(up), thickness(down));
    const int horizontal = std::max(thickness(leftArm), thickness(rightArm));
    const int dashes = dashesOf(c);
    auto horizontalArm = [&](int x0, int x1, int weight) {
        auto bar = [&](int y) {
            if (!dashes) {
                painter.fillRect(x0, y, x1 - x0, weight == 3 ? light : thickness(weight), color);
                return;
            }
            for (int i = 0; i < dashes; ++i) {
                // Each dash fills two thirds of its slot: a 9-pixel cell with three dashes has
                // slots of 3, so 2 pixels drawn and 1 left open. The slots span the whole cell
                // whatever x0 and x1 are, and the gap at its end separates it from the next cell's
                // first dash.
                int d0 = left + width * i / dashes, d1 = left + width * (i + 1) / dashes;
                painter.fillRect(d0, y, std::max(1, (d1 - d0) * 2 / 3), thickness(weight), color);
            }
        };
        if (weight == 3) {
            // One stroke on either side of the centre with a light line's width between them: for
            // light 1 and cy 8 they lie at 7 and 9.
            bar(cy - light / 2 - light);
            bar(cy - light / 2 + light);
        } else {
            bar(cy - thickness(weight) / 2);
        }
    };
    auto verticalArm = [&](int y0, int y1, int weight) {
        auto bar = [&](int x) {
            if (!dashes) {
                painter.fillRect(x, y0, weight == 3 ? light : thickness(weight), y1 - y0, color);
                return;
            }
            for (int i = 0; i < dashes; ++i) {
                int d0 = top + height * i / dashes, d1 = top + height * (i + 1) / dashes;
                painter.fillRect(x, d0, thickness(weight), std::max(1, (d1 - d0) * 2 / 3), color);
            }
        };
        if (weight == 3) {
            bar(cx - light / 2 - light);
            bar(cx - light / 2 + light);
        } else {
            bar(cx - thickness(weight) / 2);
        }
    };
    // How far an arm runs past the centre to cover the crossing line.
    const int reachV = (up == 3 || down == 3) ? light / 2 + light + light : vertical - vertical / 2;
    // With a heavy vertical of 2 pixels the stroke covers cx - 1 and cx; the left arm runs up to
    // cx + 1, exclusive, and the right one starts at cx - 1, so a corner has no notch.
    const int reachH = (leftArm == 3 || rightArm == 3) ? light / 2 + light + light : horizontal - horizontal / 2;
    // Dashed characters are straight lines with equal opposite arms, so one arm's weight describes
    // the whole line and a single call draws it across the cell.
    if (dashes && leftArm) {
        horizontalArm(left, right, leftArm);
        return true;
    }
    if (dashes && up) {
        verticalArm(top, bottom, up);
        return true;
    }
    // Opposite arms overlap around the centre, so a straight line made of two arms has no gap, and
    // arms of different weight still meet.
    if (leftArm) horizontalArm(left, cx + reachV, leftArm);
    if (rightArm) horizontalArm(cx - (up == 3 || down == 3 ? light / 2 + light : vertical / 2), right, rightArm);
    if (up) verticalArm(top, cy + reachH, up);
    if (down) verticalArm(cy - (leftArm == 3 || rightArm == 3 ? light / 2 + light : horizontal / 2), bottom, down);
    return true;
}

}  // namespace kestrune
