#pragma once
// A terminal item: paints the emulator's cells with QPainter on a thread of its own and shows the
// finished image (the GUI thread only copies the damaged rows), encodes keys and mouse events,
// selects by character, word and line, scrolls back, copies and pastes. Subclasses receive the
// delegate callbacks (size, title, bytes for the program, bell, clipboard, links).
#include <QColor>
#include <QElapsedTimer>
#include <QFont>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/TerminalEmulator.h"
#include "Platform/TerminalPaintWorker.h"
#include "Platform/TerminalRenderer.h"

class QTimer;

namespace kestrune {

class TerminalAccessibility;

class TerminalView : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
public:
    explicit TerminalView(QQuickItem* parent = nullptr);
    ~TerminalView() override;

    TerminalEmulator& emulator() { return *emulator_; }
    const TerminalEmulator& emulator() const { return *emulator_; }

    // Output of the program; paints are coalesced to at most one per frame.
    void feed(std::string_view bytes);

    void setTerminalFont(const QFont& font);
    QFont terminalFont() const { return font_; }
    // The font a new view starts with until it is given its own: the system's fixed font, unless
    // the application names the one its panes show, so a new view loads no face it never shows.
    static void setInitialFont(const QFont& font);
    static QFont initialFont();
    void setForegroundColor(const QColor& c);
    QColor foregroundColor() const { return foreground_; }
    void setBackgroundColor(const QColor& c);  // alpha is the terminal's opacity
    QColor backgroundColor() const { return background_; }
    // What the pane draws with: the theme's colours, or the program's where it set its own.
    struct ShownColors {
        QColor foreground, background, caret;
    };
    ShownColors shownColors() const;
    void setCaretColor(const QColor& c);
    QColor caretColor() const { return caret_; }
    void setSelectionColor(const QColor& c);
    QColor selectionColor() const { return selection_; }
    void installANSIColors(const std::vector<TerminalColor>& sixteen);
    void setScrollbackLines(size_t lines) { emulator_->setScrollbackLimit(lines); }

    int columns() const { return emulator_->cols(); }
    int rows() const { return emulator_->rows(); }
    // The columns and rows the item's size holds; the emulator's own while that size is refused.
    QSize itemGrid() const;
    // The emulator takes the item's grid now.
    void applyItemGrid() {
        const QSize grid = itemGrid();
        TerminalView::resizeGrid(grid.height(), grid.width());
    }
    // A cell is as wide as the font's advance, which need not be a whole number of pixels.
    QSizeF cellSize() const { return {renderer_.cellWidth(), static_cast<qreal>(renderer_.cellHeight())}; }
    // The widget size that holds exactly this many columns and rows.
    QSize sizeForGrid(int cols, int rows) const { return renderer_.sizeForGrid(cols, rows); }

    // Selection in screen coordinates (rows may be negative: scroll-back).
    bool hasSelection() const { return selectionStart_.has_value(); }
    QString selectedText() const;
    // The Edit menu's commands, sent down the focus chain by name.
    Q_INVOKABLE void copy() { copySelection(); }
    Q_INVOKABLE void paste() { pasteFromClipboard(); }
    Q_INVOKABLE void selectAll();
    void clearSelection();
    void copySelection();
    void pasteFromClipboard();
    void pasteText(const QString& text);

    // The selection's cells as (column, row), the end excluded; rows as the emulator counts them.
    std::pair<QPoint, QPoint> selectionBounds() const;
    void selectCells(QPoint from, QPoint to);

    // What assistive technology calls the terminal (the pane's name and status); a change is
    // told once.
    void setAccessibleLabel(const QString& label);
    const QString& accessibleLabel() const { return accessibleLabel_; }
    // Made when an assistive client first asks for the terminal's accessible object.
    TerminalAccessibility* accessibility();

    // Lines scrolled back from the live screen (0 = live).
    int scrollOffset() const { return scrollOffset_; }
    void scrollToBottom();

    // How many paints have run; tests check coalescing with it.
    int paintCount() const { return paintCount_; }
    // How many rows the paint thread's images hold for this view (none while it is hidden).
    int paintImagesHeld() const;
    // How many of the paint thread's repaints have come back; tests wait for one.
    int repaintsDone() const { return repaintsDone_; }
    // No damage waits (nor output parsed elsewhere that has not told its damage), no repaint is
    // with the paint thread and its frame is on screen.
    bool paintSettled() const {
        return pendingFirst_ < 0 && !repaintBusy_ && !frameInFlight_ && !deferredForEcho_ && !emulator_->hasQueued();
    }
    // The view rows the paint thread repainted last, [first, end).
    std::pair<int, int> lastRepaintedRows() const { return lastRepainted_; }
    // The cursor (column, row) in the image the last paint showed; (-1, -1) before any.
    QPoint shownCursor() const { return shownCursor_; }
    // Paint the whole screen into a device or painter on this thread (benchmarks, screenshots).
    void renderTo(QPaintDevice* device);
    void paint(QPainter* painter);

protected:
    // Sizes a subclass refuses leave the terminal at its previous column and row count.
    virtual bool acceptsSize(const QSize&) const { return true; }
    // The item's size now holds this grid: the emulator takes it and tells terminalSizeChanged. A
    // subclass may have it wait for the program to hear of it.
    virtual void resizeGrid(int rows, int cols);
    // Delegate callbacks, on the GUI thread.
    virtual void terminalSizeChanged(int cols, int rows);
    virtual void terminalTitleChanged(const QString& title);
    virtual void sendToProgram(std::string_view bytes, bool isEmulatorReply);
    virtual void terminalBell();
    virtual void clipboardCopyRequested(const std::string& bytes);
    virtual void linkActivated(const QString& url);

    // Shows the paint thread's last images: a texture per row, replaced only for rows repainted.
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void hoverMoveEvent(QHoverEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    struct Pos {
        int row = 0, col = 0;
        bool operator==(const Pos&) const = default;
        bool operator<(const Pos& o) const { return row != o.row ? row < o.row : col < o.col; }
    };
    void applySize();
    void scheduleRepaint(int firstRow, int endRow);
    // Repaints now, or once the frame interval is over.
    void askRepaint();
    // Delivers what output parsed on another thread left to tell.
    void takeQueuedOutput();
    // Damage counted, or output parsed elsewhere that may bring some.
    bool damageWaits() const { return pendingFirst_ >= 0 || emulator_->hasQueued(); }
    // The output scrolled the whole screen up: the damage waiting moves with the rows.
    void contentScrolled(int lines);
    // Asks for the repaint of the damaged rows, unless our last frame is still being drawn.
    void flushRepaint();
    void framePresented();
    // The time from one repaint to the next.
    int frameInterval() const;
    // Repaints every row (colours, focus, selection, scrolling).
    void repaintAll();
    // Hands the paint images back (the view is hidden); shown again, it repaints every row.
    void releaseImages();
    void repainted(const TerminalPaintWorker::Done& done);
    TerminalRenderer::Frame frameOf(int firstRow, int endRow) const;
    Pos cellAt(const QPoint& p) const;
    bool mouseReporting(Qt::KeyboardModifiers modifiers) const;
    void reportMove(const QPointF& position, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers);
    TerminalModifiers modifiersOf(Qt::KeyboardModifiers m) const;
    std::pair<Pos, Pos> orderedSelection() const;
    // Repaints it, and tells an assistive client that listens.
    void selectionChanged();
    Pos wordStart(Pos p) const;
    Pos wordEnd(Pos p) const;

    std::unique_ptr<TerminalEmulator> emulator_;
    QFont font_;
    // What setTerminalFont was last given: font_ is the renderer's adjusted copy, never equal to it.
    std::optional<QFont> requestedFont_;
    TerminalRenderer renderer_;
    QColor foreground_{0xE6, 0xE6, 0xE6}, background_{0x12, 0x12, 0x12}, caret_{0xE6, 0xE6, 0xE6}, selection_{0x44, 0x55, 0x77};
    QTimer* frameTimer_ = nullptr;
    QElapsedTimer sinceFrame_;  // since the last repaint was asked for
    // A repaint was asked for and its frame has not been presented yet. Asking again meanwhile
    // would only make the GUI thread wait for the render thread to finish the frame before.
    bool frameInFlight_ = false;
    bool paintedSinceAsk_ = false;  // written during the scene graph's sync, GUI thread blocked
    QMetaObject::Connection frameSwapped_;
    QMetaObject::Connection synchronized_;
    // Since input last went to the program: a small repaint soon after shows its echo, and the
    // frame that carries it leaves other terminals' new rows for the frame after, so it is drawn
    // (and sent to the display) without a flooding pane's whole screen.
    QElapsedTimer sinceTyped_;
    uint64_t echoSerial_ = 0;         // the job that paints an echo
    uint64_t deferredEcho_ = 0;       // the last echo whose frame this view kept its old rows for
    bool deferredForEcho_ = false;    // since the sync: the rows wait for the next frame
    bool deferredLastFrame_ = false;  // never two frames in a row
    int pendingFirst_ = -1, pendingEnd_ = -1;
    bool delivering_ = false;    // the emulator's queued callbacks are being delivered
    bool repaintAsked_ = false;  // meanwhile damage came
    int pendingScroll_ = 0;  // lines the screen moved up since the last job
    int jobCursorRow_ = -1;  // the row the last job drew the cursor in, -1 none
    bool lastJobMoved_ = false;
    int paintCount_ = 0;
    int repaintsDone_ = 0;
    // A job is with the paint thread; the next waits for it, so each copies the newest rows.
    bool repaintBusy_ = false;
    bool imagesReleased_ = false;  // hidden: the paint thread holds no images of ours
    QSize jobSize_;  // of the last job: another size repaints everything
    qreal jobPixelRatio_ = 0;
    uint64_t jobSerial_ = 0;
    std::pair<int, int> lastRepainted_{0, 0};
    QPoint shownCursor_{-1, -1};
    int scrollOffset_ = 0;
    int wheelReportRest_ = 0;  // wheel travel short of a notch, for mouse reports
    std::optional<Pos> selectionStart_;
    Pos selectionEnd_;
    enum class SelectUnit { character, word, line } selectUnit_ = SelectUnit::character;
    bool selecting_ = false;
    int clickCount_ = 0;  // of the last press: 1, 2 or 3, then 1 again
    quint64 lastClickAt_ = 0;  // the event's own time
    QPointF lastClickWhere_;
    QString lastTitle_;
    QString accessibleLabel_;
    TerminalAccessibility* accessibility_ = nullptr;  // a child, while assistive technology reads
    // Last member, so it stops first: its thread reads nothing of ours after that.
    std::unique_ptr<TerminalPaintWorker> painter_;
};

}  // namespace kestrune
