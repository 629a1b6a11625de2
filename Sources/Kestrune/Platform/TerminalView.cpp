#include "Platform/TerminalView.h"
#include "Platform/TerminalAccessible.h"
#include "Support/ThreadHandOff.h"

#include <QGuiApplication>
#include <xcb/xcb.h>
#include <QClipboard>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTransformNode>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <optional>
#include <atomic>
#include <cmath>

namespace kestrune {

namespace {

constexpr int kFrameMilliseconds = 16;
// After a repaint of most of the screen (a flood), the next waits longer: the paint thread and the
// parser share the cores, and 40 frames a second still look smooth.
constexpr int kFullFrameMilliseconds = 25;
// A frame not presented by then (a hidden or unexposed window) no longer holds repaints back.
constexpr int kFrameWaitLimitMilliseconds = 100;
// A small repaint this soon after typed input is taken for its echo.
constexpr int kEchoMilliseconds = 250;
// An echo of at most this many rows is painted on the GUI thread.
constexpr int kEchoRowsPaintedHere = 2;

// The window whose next frame shows an echo, the view that shows it, and which echo it is. Set
// on the GUI thread; read during the scene graph's sync, while the GUI thread waits.
std::atomic<const QQuickWindow*> echoFrameWindow{nullptr};
std::atomic<const TerminalView*> echoFrameView{nullptr};
std::atomic<uint64_t> echoFrameCount{0};

// A finished paint, handed from the paint thread to the view.
class TerminalRepaintedEvent final : public QEvent {
public:
    explicit TerminalRepaintedEvent(TerminalPaintWorker::Done d) : QEvent(kind()), done(std::move(d)) {}
    static QEvent::Type kind() {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }
    TerminalPaintWorker::Done done;
};

// Output parsed on another thread left callbacks for the view to deliver.
class TerminalOutputEvent final : public QEvent {
public:
    TerminalOutputEvent() : QEvent(kind()) {}
    static QEvent::Type kind() {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }
};

}  // namespace

TerminalView::TerminalView(QQuickItem* parent)
    : QQuickItem(parent),
      emulator_(std::make_unique<TerminalEmulator>(24, 80)),
      renderer_(initialFont()) {
    setFlag(ItemAcceptsInputMethod, true);
    setActiveFocusOnTab(false);  // Tab goes to the program
    setAcceptedMouseButtons(Qt::AllButtons);
    setAcceptHoverEvents(true);
    setCursor(Qt::IBeamCursor);
    setFlag(ItemHasContents, true);
    frameTimer_ = new QTimer(this);
    frameTimer_->setSingleShot(true);
    frameTimer_->setInterval(kFrameMilliseconds);
    sinceFrame_.start();
    connect(frameTimer_, &QTimer::timeout, this, &TerminalView::flushRepaint);
    painter_ = std::make_unique<TerminalPaintWorker>([this](const TerminalPaintWorker::Done& done) {
        // Posted to us, dropped should we be gone by then, and ahead of work already queued: all it
        // asks of the GUI thread is a frame, and behind a flood's drains elsewhere an echo's
        // finished paint waited up to 20 ms for it.
        auto* event = new TerminalRepaintedEvent(done);
        threads::handedOver(event);
        QCoreApplication::postEvent(this, event, Qt::HighEventPriority);
    });

    auto& cb = emulator_->callbacks();
    cb.output = [this](std::string_view bytes, bool isReply) {
        if (!isReply) sinceTyped_.restart();
        sendToProgram(bytes, isReply);
    };
    cb.damage = [this](int first, int end) {
        if (accessibility_) accessibility_->screenChanged();
        scheduleRepaint(first, end);
    };
    cb.scrolled = [this](int lines) { contentScrolled(lines); };
    cb.title = [this](const std::string& t) {
        lastTitle_ = QString::fromStdString(t);
        terminalTitleChanged(lastTitle_);
    };
    cb.bell = [this] { terminalBell(); };
    cb.clipboardWrite = [this](const std::string& bytes) { clipboardCopyRequested(bytes); };
    // Called on the parsing thread, which the view's owner stops before the view goes.
    cb.queued = [this] {
        auto* event = new TerminalOutputEvent;
        threads::handedOver(event);
        QCoreApplication::postEvent(this, event);
    };
    cb.scrollbackChanged = [this] {
        // Keep a scrolled-back view on the same lines while output arrives.
        if (scrollOffset_ > 0) scrollOffset_ = std::min<int>(scrollOffset_ + 1, static_cast<int>(emulator_->scrollbackCount()));
    };
    setTerminalFont(initialFont());
    TerminalAccessibility::markAccessible(*this);
}

namespace {
std::optional<QFont>& chosenInitialFont() {
    static std::optional<QFont> font;
    return font;
}
}  // namespace

void TerminalView::setInitialFont(const QFont& font) { chosenInitialFont() = font; }

QFont TerminalView::initialFont() {
    return chosenInitialFont().value_or(QFontDatabase::systemFont(QFontDatabase::FixedFont));
}

TerminalView::~TerminalView() {
    const TerminalView* self = this;
    if (echoFrameView.compare_exchange_strong(self, nullptr)) echoFrameWindow = nullptr;
}

void TerminalView::feed(std::string_view bytes) { emulator_->feed(bytes); }

void TerminalView::setTerminalFont(const QFont& font) {
    // Asked again on every refresh of the pane: a rebuild would drop the glyph caches and repaint.
    if (requestedFont_ == font) return;
    requestedFont_ = font;
    renderer_.setFont(font);
    font_ = renderer_.font();
    applySize();
    repaintAll();
}

void TerminalView::setForegroundColor(const QColor& c) {
    foreground_ = c;
    emulator_->setDefaultColors({static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()), static_cast<uint8_t>(c.blue())},
                                {static_cast<uint8_t>(background_.red()), static_cast<uint8_t>(background_.green()),
                                 static_cast<uint8_t>(background_.blue())});
    repaintAll();
}

void TerminalView::setBackgroundColor(const QColor& c) {
    background_ = c;
    setForegroundColor(foreground_);
}

void TerminalView::setCaretColor(const QColor& c) {
    caret_ = c;
    emulator_->setCursorColor({static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()), static_cast<uint8_t>(c.blue())});
    repaintAll();
}

TerminalView::ShownColors TerminalView::shownColors() const {
    // A program's own colours over the theme's; the background keeps the theme's opacity.
    auto set = emulator_->programColors();
    auto qt = [](const TerminalColor& c, int alpha) { return QColor(c.red, c.green, c.blue, alpha); };
    return {set.foreground ? qt(*set.foreground, 255) : foreground_,
            set.background ? qt(*set.background, background_.alpha()) : background_, set.cursor ? qt(*set.cursor, 255) : caret_};
}

void TerminalView::setSelectionColor(const QColor& c) {
    selection_ = c;
    repaintAll();
}

void TerminalView::installANSIColors(const std::vector<TerminalColor>& sixteen) {
    emulator_->setPalette(sixteen);
    repaintAll();
}

QSize TerminalView::itemGrid() const {
    QSize px(static_cast<int>(width()), static_cast<int>(height()));
    if (!acceptsSize(px)) return {emulator_->cols(), emulator_->rows()};
    return {renderer_.columnsFor(px.width()), renderer_.rowsFor(px.height())};
}

void TerminalView::applySize() {
    QSize px(static_cast<int>(width()), static_cast<int>(height()));
    if (!acceptsSize(px)) return;
    int cols = renderer_.columnsFor(px.width());
    int rowCount = renderer_.rowsFor(px.height());
    resizeGrid(rowCount, cols);
}

void TerminalView::resizeGrid(int rows, int cols) {
    if (cols == emulator_->cols() && rows == emulator_->rows()) return;
    emulator_->resize(rows, cols);
    terminalSizeChanged(cols, rows);
}

void TerminalView::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size()) {
        applySize();
        repaintAll();  // a new image, whether or not the grid changed
    }
}

QVariant TerminalView::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
    case Qt::ImEnabled: return true;
    case Qt::ImCursorRectangle:
        return QRectF(renderer_.columnX(emulator_->cursorCol()), emulator_->cursorRow() * renderer_.cellHeight(),
                      renderer_.cellWidth(), renderer_.cellHeight());
    case Qt::ImFont: return font_;
    case Qt::ImHints: return static_cast<int>(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    default: return QQuickItem::inputMethodQuery(query);
    }
}

void TerminalView::scheduleRepaint(int firstRow, int endRow) {
    if (pendingFirst_ < 0) {
        pendingFirst_ = firstRow;
        pendingEnd_ = endRow;
    } else {
        pendingFirst_ = std::min(pendingFirst_, firstRow);
        pendingEnd_ = std::max(pendingEnd_, endRow);
    }
    // Delivering queued output: the rows are copied once all of it is counted.
    if (delivering_) {
        repaintAsked_ = true;
        return;
    }
    askRepaint();
}

void TerminalView::askRepaint() {
    // At most one repaint per frame; after a quiet spell (a typed key's echo) at once, without a
    // trip through the event queue, where a flood elsewhere may have queued work ahead of it.
    if (frameTimer_->isActive()) return;
    const qint64 wait = frameInterval() - sinceFrame_.elapsed();
    if (wait <= 0 && !frameInFlight_ && !repaintBusy_) flushRepaint();
    else frameTimer_->start(static_cast<int>(std::max<qint64>(0, wait)));
}

void TerminalView::contentScrolled(int lines) {
    pendingScroll_ += lines;
    if (pendingFirst_ < 0) return;
    pendingFirst_ = std::max(pendingFirst_ - lines, 0);
    pendingEnd_ -= lines;
    // The damage that follows the scroll asks for the repaint.
    if (pendingEnd_ <= 0) pendingFirst_ = pendingEnd_ = -1;
}

int TerminalView::frameInterval() const {
    // A frame whose rows moved shows every row anew, however few were painted.
    return lastJobMoved_ || 2 * (lastRepainted_.second - lastRepainted_.first) > emulator_->rows() ? kFullFrameMilliseconds
                                                                                                  : kFrameMilliseconds;
}

void TerminalView::repaintAll() { scheduleRepaint(0, emulator_->rows()); }

void TerminalView::takeQueuedOutput() {
    // With a repaint on its way, the screen's changes wait for it (which delivers them): a flood
    // parsed elsewhere wakes this thread about once a frame. What the program or the user waits
    // for goes now.
    if (frameTimer_->isActive() && !emulator_->hasQueuedBeyondScreen()) return;
    delivering_ = true;
    emulator_->deliverQueued();
    delivering_ = false;
    if (std::exchange(repaintAsked_, false) && pendingFirst_ >= 0) askRepaint();
}

void TerminalView::flushRepaint() {
    // The screen stays as the damage counted says until its rows are copied.
    const TerminalEmulator::Hold hold = emulator_->hold();
    delivering_ = true;
    emulator_->deliverQueued();
    delivering_ = false;
    repaintAsked_ = false;
    if (pendingFirst_ < 0 || repaintBusy_) return;  // repainted() asks again
    // Nobody sees it: the damage waits until the item is shown.
    if (!window() || !isVisible() || width() < 1 || height() < 1) return;
    if (frameInFlight_ && sinceFrame_.elapsed() < kFrameWaitLimitMilliseconds) {
        // framePresented() asks again; this is only the fallback should no frame come.
        frameTimer_->start(static_cast<int>(kFrameWaitLimitMilliseconds - sinceFrame_.elapsed()));
        return;
    }
    sinceFrame_.restart();
    int first = pendingFirst_, end = pendingEnd_;
    int scroll = std::exchange(pendingScroll_, 0);
    pendingFirst_ = pendingEnd_ = -1;
    const int rows = emulator_->rows();
    const QSize size(static_cast<int>(std::ceil(width())), static_cast<int>(std::ceil(height())));
    const qreal ratio = window()->effectiveDevicePixelRatio();
    const bool sameImages = size == jobSize_ && ratio == jobPixelRatio_;
    // Scrolled back, every row moves with each new line; a selection stays where it is on the
    // screen while the text moves under it.
    if (scrollOffset_ != 0 || !sameImages || hasSelection() || scroll >= rows - 1) {
        first = 0;
        end = rows;
        scroll = 0;
    } else if (scroll > 0) {
        // The rows' images move up; painted again are the rows that came in, the last row (its
        // image reaches to the bottom edge and stays), the row the old cursor moved into, and
        // the cursor's row, which a scroll leaves where it was.
        first = std::min(first < 0 ? rows : first, rows - 1 - scroll);
        end = rows;
        if (jobCursorRow_ >= scroll) first = std::min(first, jobCursorRow_ - scroll);
        if (emulator_->cursorVisible()) first = std::min(first, std::clamp(emulator_->cursorRow(), 0, rows - 1));
    }
    jobSize_ = size;
    jobPixelRatio_ = ratio;
    frameInFlight_ = true;
    paintedSinceAsk_ = false;
    repaintBusy_ = true;
    TerminalPaintWorker::Job job;
    job.frame = frameOf(first, end);
    job.size = size;
    job.gridRows = emulator_->rows();
    job.devicePixelRatio = ratio;
    job.font = font_;
    job.clearColor = shownColors().background;
    job.serial = ++jobSerial_;
    job.scroll = scroll;
    const auto& screen = job.frame.screen;
    jobCursorRow_ = screen.cursorShown && screen.cursorRow >= first && screen.cursorRow < end ? screen.cursorRow
                    : screen.cursorShown && jobCursorRow_ >= 0                                 ? jobCursorRow_ - scroll
                                                                                               : -1;
    const bool echo =
        sinceTyped_.isValid() && sinceTyped_.elapsed() < kEchoMilliseconds && 2 * (end - first) <= emulator_->rows();
    if (echo) echoSerial_ = job.serial;
    // An echo's few rows are painted here: waking a paint thread and hearing back from it cost
    // the echo milliseconds on a busy machine. Nothing of ours is with the paint thread now.
    if (echo && sameImages && end - first <= kEchoRowsPaintedHere) {
        repainted(painter_->paintHere(std::move(job)));
        return;
    }
    painter_->submit(std::move(job));
}

int TerminalView::paintImagesHeld() const { return painter_->shown().rows; }

void TerminalView::releaseImages() {
    if (imagesReleased_) return;
    imagesReleased_ = true;
    // The next job makes every row's image anew, at whatever size the item has then.
    jobSize_ = QSize();
    jobCursorRow_ = -1;
    TerminalPaintWorker::Job job;
    job.release = true;
    job.serial = ++jobSerial_;
    repaintBusy_ = true;
    painter_->submit(std::move(job));
}

bool TerminalView::event(QEvent* event) {
    threads::takenOver(event);  // the paint lane's and the parser's events, before they are read
    if (event->type() == QEvent::ShortcutOverride) {
        // Copy and paste are the terminal's own keys, taken before the application's shortcuts:
        // those reach their target through the application's focus window, which there is none
        // of while the window has the keyboard only because it is under the pointer.
        auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers m = key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
        const bool ctrlShift = m == (Qt::ControlModifier | Qt::ShiftModifier);
        if ((ctrlShift && (key->key() == Qt::Key_C || key->key() == Qt::Key_V)) ||
            (m == Qt::ShiftModifier && key->key() == Qt::Key_Insert)) {
            event->accept();
            return true;
        }
        return QQuickItem::event(event);
    }
    if (event->type() == TerminalOutputEvent::kind()) {
        takeQueuedOutput();
        return true;
    }
    if (event->type() != TerminalRepaintedEvent::kind()) return QQuickItem::event(event);
    repainted(static_cast<TerminalRepaintedEvent*>(event)->done);
    return true;
}

void TerminalView::repainted(const TerminalPaintWorker::Done& done) {
    repaintBusy_ = false;
    ++repaintsDone_;
    lastRepainted_ = {done.firstRow, done.endRow};
    lastJobMoved_ = done.moved;
    if (done.serial == echoSerial_ && window()) {
        echoFrameView = this;
        echoFrameWindow = window();
        ++echoFrameCount;
    }
    update();
    // Damage that came meanwhile goes once this frame is on screen (or at once, with no frame).
    if (damageWaits() && !frameTimer_->isActive())
        frameTimer_->start(frameInFlight_ ? kFrameWaitLimitMilliseconds
                                          : static_cast<int>(std::max<qint64>(0, frameInterval() - sinceFrame_.elapsed())));
}

void TerminalView::framePresented() {
    // Rows kept back for another view's echo are shown in the next frame.
    if (deferredForEcho_) {
        deferredForEcho_ = false;
        update();
    }
    // A frame of the window that was synchronised before our repaint was asked for is not ours.
    if (!frameInFlight_ || !paintedSinceAsk_) return;
    frameInFlight_ = false;
    if (damageWaits())
        frameTimer_->start(static_cast<int>(std::max<qint64>(0, frameInterval() - sinceFrame_.elapsed())));
}

void TerminalView::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickItem::itemChange(change, value);
    if (change == ItemVisibleHasChanged && !isVisible()) {
        // A hidden terminal (another tab's) keeps no images: they are painted again when shown.
        releaseImages();
        return;
    }
    if (change == ItemVisibleHasChanged || change == ItemDevicePixelRatioHasChanged) {
        if (std::exchange(imagesReleased_, false)) repaintAll();
        // Damage kept while hidden is painted now, and rows kept back for an echo are shown.
        if (damageWaits() && !frameTimer_->isActive()) frameTimer_->start(0);
        if (std::exchange(deferredForEcho_, false)) update();
        return;
    }
    if (change != ItemSceneChange) return;
    disconnect(frameSwapped_);
    disconnect(synchronized_);
    frameInFlight_ = false;
    deferredForEcho_ = false;
    // Emitted on the render thread where there is one; handled here on the GUI thread.
    if (value.window)
        frameSwapped_ = connect(value.window, &QQuickWindow::frameSwapped, this, &TerminalView::framePresented,
                                Qt::QueuedConnection);
    // Once the frame with our echo is synchronised, other views show their rows again.
    if (value.window)
        synchronized_ = connect(value.window, &QQuickWindow::afterSynchronizing, this, [this] {
            const TerminalView* self = this;
            if (echoFrameView.compare_exchange_strong(self, nullptr)) echoFrameWindow = nullptr;
        }, Qt::DirectConnection);
    if (damageWaits() && !frameTimer_->isActive()) frameTimer_->start(0);
}

namespace {

// The bands of rows of a terminal, each an image node, and which paint each one shows. A transform node
// (always the identity) rather than a plain one: the software renderer places a node added later
// by the state it recorded for the node's parent, and it records none for plain nodes, so rows
// made anew after a resize would land at the window's origin, unclipped.
class RowsNode : public QSGTransformNode {
public:
    std::vector<QSGImageNode*> bands;
    std::vector<uint64_t> serials;
};

}  // namespace

QSGNode* TerminalView::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    TerminalPaintWorker::Shown shown = painter_->shown();
    auto* node = static_cast<RowsNode*>(old);
    if (shown.bands.empty() || !window()) {
        delete node;
        return nullptr;
    }
    // The frame that shows another view's echo keeps these rows as they were (once for each
    // echo, never two frames running): they follow in the next.
    if (node && node->bands.size() == shown.bands.size() && echoFrameWindow.load() == window() &&
        echoFrameView.load() != this && !deferredLastFrame_) {
        const uint64_t echo = echoFrameCount.load();
        if (echo != deferredEcho_) {
            deferredEcho_ = echo;
            deferredLastFrame_ = deferredForEcho_ = true;
            return node;
        }
    }
    deferredLastFrame_ = false;
    if (!node) node = new RowsNode;
    const QQuickWindow::CreateTextureOptions options = shown.opaque ? QQuickWindow::TextureIsOpaque : QQuickWindow::CreateTextureOptions();
    auto show = [&](QSGImageNode* band, size_t i) {
        const QImage& image = shown.bands[i];
        band->setTexture(window()->createTextureFromImage(image, options));
        const qreal top = static_cast<qreal>(i) * TerminalPaintWorker::bandRows * shown.cellHeight;
        band->setRect(QRectF(QPointF(0, top), QSizeF(image.size()) / image.devicePixelRatio()));
        band->setSourceRect(QRectF(QPointF(0, 0), QSizeF(image.size())));
        node->serials[i] = shown.serials[i];
    };
    bool changed = false;
    if (node->bands.size() != shown.bands.size()) {
        while (QSGNode* child = node->firstChild()) delete child;
        node->bands.clear();
        node->serials.assign(shown.bands.size(), 0);
        for (size_t i = 0; i < shown.bands.size(); ++i) {
            QSGImageNode* band = window()->createImageNode();
            band->setOwnsTexture(true);
            // A node joins the scene graph with its texture: the software renderer reads it then.
            show(band, i);
            node->appendChildNode(band);
            node->bands.push_back(band);
        }
        changed = true;
    }
    for (size_t i = 0; i < shown.bands.size(); ++i) {
        if (node->serials[i] == shown.serials[i]) continue;
        show(node->bands[i], i);
        changed = true;
    }
    if (changed) {
        ++paintCount_;
        paintedSinceAsk_ = true;
        shownCursor_ = QPoint(shown.cursorCol, shown.cursorRow);
    }
    return node;
}

TerminalRenderer::Frame TerminalView::frameOf(int firstRow, int endRow) const {
    TerminalRenderer::Frame frame;
    frame.screen = TerminalRenderer::capture(*emulator_, scrollOffset_, firstRow, endRow);
    frame.scrollOffset = scrollOffset_;
    if (hasSelection()) {
        auto [start, end] = orderedSelection();
        frame.selection = TerminalRenderer::Selection{start.row, start.col, end.row, end.col};
    }
    frame.focused = hasActiveFocus();
    ShownColors shown = shownColors();
    frame.colors = {shown.foreground, shown.background, shown.caret, selection_};
    return frame;
}

void TerminalView::renderTo(QPaintDevice* device) {
    QPainter painter(device);
    paint(&painter);
}

void TerminalView::paint(QPainter* painter) {
    painter->save();
    painter->setCompositionMode(QPainter::CompositionMode_Source);
    painter->fillRect(QRect(0, 0, static_cast<int>(std::ceil(width())), static_cast<int>(std::ceil(height()))),
                      shownColors().background);
    painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    renderer_.paintRows(*painter, frameOf(0, emulator_->rows()));
    painter->restore();
}

TerminalModifiers TerminalView::modifiersOf(Qt::KeyboardModifiers m) const {
    return {m.testFlag(Qt::ShiftModifier), m.testFlag(Qt::AltModifier), m.testFlag(Qt::ControlModifier)};
}

void TerminalView::keyPressEvent(QKeyEvent* event) {
    Qt::KeyboardModifiers m = event->modifiers();
    switch (event->key()) {
    case Qt::Key_Shift: case Qt::Key_Control: case Qt::Key_Alt: case Qt::Key_Meta: case Qt::Key_AltGr:
    case Qt::Key_Super_L: case Qt::Key_Super_R: case Qt::Key_CapsLock: case Qt::Key_NumLock:
        // A modifier alone sends nothing and keeps the selection.
        return;
    default:
        break;
    }
    // Super (the command modifier) belongs to the application's shortcuts.
    event->accept();
    if (m.testFlag(Qt::MetaModifier)) {
        event->ignore();
        return;
    }
    bool ctrlShift = m.testFlag(Qt::ControlModifier) && m.testFlag(Qt::ShiftModifier);
    if (ctrlShift && event->key() == Qt::Key_C) {
        copySelection();
        return;
    }
    // Shift+Insert is the desktop's other paste key; with more modifiers it goes to the program.
    bool shiftAlone = (m & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)) == Qt::ShiftModifier;
    if ((ctrlShift && event->key() == Qt::Key_V) || (shiftAlone && event->key() == Qt::Key_Insert)) {
        pasteFromClipboard();
        return;
    }
    if (m.testFlag(Qt::ShiftModifier) && (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown)) {
        int page = std::max(1, emulator_->rows() - 1);
        int next = scrollOffset_ + (event->key() == Qt::Key_PageUp ? page : -page);
        scrollOffset_ = std::clamp(next, 0, static_cast<int>(emulator_->scrollbackCount()));
        repaintAll();
        return;
    }
    TerminalModifiers mods = modifiersOf(m);
    std::optional<TerminalKey> key;
    switch (event->key()) {
    case Qt::Key_Return: key = TerminalKey::enter; break;
    case Qt::Key_Enter: key = m.testFlag(Qt::KeypadModifier) ? TerminalKey::keypadEnter : TerminalKey::enter; break;
    case Qt::Key_Plus: case Qt::Key_Minus: case Qt::Key_Asterisk: case Qt::Key_Slash:
        if (!m.testFlag(Qt::KeypadModifier)) break;
        key = event->key() == Qt::Key_Plus       ? TerminalKey::keypadPlus
              : event->key() == Qt::Key_Minus    ? TerminalKey::keypadMinus
              : event->key() == Qt::Key_Asterisk ? TerminalKey::keypadMultiply
                                                 : TerminalKey::keypadDivide;
        break;
    // The keypad's 5 without NumLock (KP_Begin).
    case Qt::Key_Clear: if (m.testFlag(Qt::KeypadModifier)) key = TerminalKey::keypadBegin; break;
    case Qt::Key_Tab: key = TerminalKey::tab; break;
    case Qt::Key_Backtab: key = TerminalKey::tab; mods.shift = true; break;
    case Qt::Key_Backspace: key = TerminalKey::backspace; break;
    case Qt::Key_Escape: key = TerminalKey::escape; break;
    case Qt::Key_Up: key = TerminalKey::up; break;
    case Qt::Key_Down: key = TerminalKey::down; break;
    case Qt::Key_Left: key = TerminalKey::left; break;
    case Qt::Key_Right: key = TerminalKey::right; break;
    case Qt::Key_Insert: key = TerminalKey::insert; break;
    case Qt::Key_Delete: key = TerminalKey::deleteKey; break;
    case Qt::Key_Home: key = TerminalKey::home; break;
    case Qt::Key_End: key = TerminalKey::end; break;
    case Qt::Key_PageUp: key = TerminalKey::pageUp; break;
    case Qt::Key_PageDown: key = TerminalKey::pageDown; break;
    default:
        if (event->key() >= Qt::Key_F1 && event->key() <= Qt::Key_F12)
            key = static_cast<TerminalKey>(static_cast<int>(TerminalKey::f1) + (event->key() - Qt::Key_F1));
        break;
    }
    if (scrollOffset_ != 0) scrollToBottom();
    clearSelection();
    if (key) {
        emulator_->sendKey(*key, mods);
        return;
    }
    if (mods.control) {
        int k = event->key();
        char32_t ch = 0;
        if (k >= Qt::Key_A && k <= Qt::Key_Z) ch = static_cast<char32_t>('a' + (k - Qt::Key_A));
        else if (k == Qt::Key_Space) ch = U' ';
        else if (k > 0x20 && k < 0x7F) ch = static_cast<char32_t>(k);
        if (ch) {
            // Shift is told with every key: the emulator knows where it is in the character.
            emulator_->sendCharacter(ch, {mods.shift, mods.alt, true});
            return;
        }
    }
    QString text = event->text();
    if (text.isEmpty()) {
        event->ignore();
        return;
    }
    for (char32_t cp : text.toUcs4()) {
        if (cp < 0x20 || cp == 0x7F) continue;  // control text Qt already produced; handled above
        // Qt leaves Shift out of a letter's text while Alt is held: it is told beside it.
        emulator_->sendCharacter(cp, {mods.shift, mods.alt, false});
    }
}

void TerminalView::inputMethodEvent(QInputMethodEvent* event) {
    if (!event->commitString().isEmpty()) emulator_->sendText(event->commitString().toStdString());
    event->accept();
}

void TerminalView::focusInEvent(QFocusEvent* event) {
    QQuickItem::focusInEvent(event);
    emulator_->focusChanged(true);
    repaintAll();
}

void TerminalView::focusOutEvent(QFocusEvent* event) {
    QQuickItem::focusOutEvent(event);
    emulator_->focusChanged(false);
    repaintAll();
}


void TerminalView::setAccessibleLabel(const QString& label) {
    if (label == accessibleLabel_) return;
    accessibleLabel_ = label;
    if (accessibility_) accessibility_->labelChanged();
}

TerminalAccessibility* TerminalView::accessibility() {
    if (!accessibility_) accessibility_ = new TerminalAccessibility(*this);
    return accessibility_;
}

void TerminalView::scrollToBottom() {
    scrollOffset_ = 0;
    repaintAll();
}

void TerminalView::terminalSizeChanged(int, int) {}
void TerminalView::terminalTitleChanged(const QString&) {}
void TerminalView::sendToProgram(std::string_view, bool) {}
// The X server's bell, as the desktop's terminals ring it; other platforms have none to ring.
void TerminalView::terminalBell() {
    // The offscreen platform may answer the X11 interface without a connection.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (xcb_connection_t* connection = x11 ? x11->connection() : nullptr) {
        xcb_bell(connection, 0);
        xcb_flush(connection);
    }
}
void TerminalView::clipboardCopyRequested(const std::string& bytes) {
    if (auto* cb = QGuiApplication::clipboard()) cb->setText(QString::fromStdString(bytes));
}
void TerminalView::linkActivated(const QString& url) { QDesktopServices::openUrl(QUrl(url)); }

}  // namespace kestrune
