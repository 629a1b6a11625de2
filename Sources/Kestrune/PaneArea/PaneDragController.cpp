/*
 * Carries one pane drag at a time from the press on a grip to the drop. gripMoved checks the press
 * and calls begin, which installs an event filter on the application; from then on the filter
 * feeds pointer positions to update and the release to end. update tracks the hovered pill and its
 * timer, end turns the drop into at most one action, and both end and Escape finish in cancel.
 * After Escape the filter stays until the button is released, so the same press cannot start
 * another drag.
 */
#include "PaneArea/PaneDragController.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>

namespace kestrune {

namespace {
PanePoint point(QPointF p) { return {p.x(), p.y()}; }
PaneRect rect(const QRectF& r) { return {r.x(), r.y(), r.width(), r.height()}; }
}  // namespace

PaneDragController::PaneDragController(QObject* parent) : QObject(parent) {
    // Resting on a pill asks for its tab once; the timer starts again only after the pointer has
    // left that pill.
    dwell_.setSingleShot(true);
    dwell_.setInterval(dwellMilliseconds);
    connect(&dwell_, &QTimer::timeout, this, [this] {
        if (actions && actions->selectTab) actions->selectTab(dwellTab_);
    });
}

PaneDragController::~PaneDragController() {
    if (filtering_) QCoreApplication::instance()->removeEventFilter(this);
}

void PaneDragController::gripMoved(const QString& paneID, const QString& sourceTabID, bool canDrag, QPointF pressAt,
                                   QPointF now, QWindow* window) {
    // A drag under way follows the window's events; a spent press waits for its release.
    if (drag_ || pressSpent_ || !canDrag) return;
    auto it = handleRects.find(paneID.toStdString());
    // The point of the press decides, not the current one, since the pointer may have left the
    // grip by the time the gesture is reported.
    if (it == handleRects.end() || !it->second.contains(point(pressAt))) return;
    window_ = window;
    begin(paneID.toStdString(), sourceTabID.toStdString(), point(now));
}

void PaneDragController::setHandleRect(const QString& paneID, const QRectF& r) { handleRects[paneID.toStdString()] = rect(r); }

void PaneDragController::setTabPill(const QString& tabID, const QRectF& r) {
    tabPills[tabID.toStdString()] = rect(r);
}

void PaneDragController::removeTabPill(const QString& tabID) { tabPills.erase(tabID.toStdString()); }

void PaneDragController::begin(const std::string& movedID, const std::string& sourceTabID, PanePoint location) {
    if (drag_) return;
    drag_ = Drag{movedID, sourceTabID, location};
    pressSpent_ = true;
    syncFilter();
    Q_EMIT changed();
}

void PaneDragController::update(PanePoint location) {
    if (!drag_) return;
    drag_->location = location;
    std::optional<std::string> pill;
    // Where pills overlap, the first one met in the map wins.
    for (const auto& [id, frame] : tabPills)
        if (frame.contains(location)) {
            pill = id;
            break;
        }
    // Moves within one pill leave the timer running: entering at 0 ms and moving again at 300 ms
    // still switches at 500 ms. Leaving the pill stops it.
    if (pill != hoveredPillID_) {
        dwell_.stop();
        hoveredPillID_ = pill;
        bool shown = pill && actions && actions->selectedTabID && actions->selectedTabID() == *pill;
        if (pill && !shown) {
            dwellTab_ = *pill;
            dwell_.start();
        }
    }
    Q_EMIT changed();
}

void PaneDragController::end(PanePoint at) {
    if (!drag_) return;
    if (actions) {
        // The tab shown at the drop can differ from the source tab, because resting on a pill
        // switches tabs in mid-drag. The source stands in when no selected tab is known.
        std::string shown = drag_->sourceTabID;
        if (actions->selectedTabID)
            if (auto id = actions->selectedTabID()) shown = *id;
        bool empty = actions->selectedTabIsEmpty && actions->selectedTabIsEmpty();
        DragCommit commit =
            PaneDrag::resolveDragCommit(at, drag_->movedID, drag_->sourceTabID, shown, empty, paneFrames, tabPills);
        // Copied out of drag_, so the id stays valid even if an action leads to the drag being
        // cancelled while it runs.
        const std::string moved = drag_->movedID;
        // Each commit leads to its one callback, if that is set; an alternative without a branch
        // here changes nothing.
        std::visit(
            [&](const auto& c) {
                using T = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<T, DragCommit::MoveWithinTab>) {
                    if (actions->moveWithinTab) actions->moveWithinTab(moved, c.target, c.side);
                } else if constexpr (std::is_same_v<T, DragCommit::SwapWithinTab>) {
                    if (actions->swapWithinTab) actions->swapWithinTab(moved, c.with);
                } else if constexpr (std::is_same_v<T, DragCommit::SwapAcrossTabs>) {
                    if (actions->swapAcrossTabs) actions->swapAcrossTabs(moved, c.tab, c.with);
                } else if constexpr (std::is_same_v<T, DragCommit::MoveToTab>) {
                    if (actions->moveToTab) actions->moveToTab(moved, c.tab, c.target, c.side);
                }
            },
            commit.value);
    }
    // Reached without actions or a matching commit too, so a release always ends the drag.
    cancel();
}

void PaneDragController::cancel() {
    // A timer left running would switch tabs after the drag is over.
    dwell_.stop();
    hoveredPillID_.reset();
    drag_.reset();
    // While the press is still held pressSpent_ keeps the filter installed, so that the release
    // can be seen.
    syncFilter();
    Q_EMIT changed();
}

void PaneDragController::syncFilter() {
    bool want = drag_ || pressSpent_;
    if (want == filtering_) return;
    if (want)
        QCoreApplication::instance()->installEventFilter(this);
    else
        QCoreApplication::instance()->removeEventFilter(this);
    filtering_ = want;
}

PanePoint PaneDragController::locate(QObject* receiver, const QPointF& position) const {
    // Only positions sent to the drag's own window are in the coordinates the frames use. For
    // other receivers, or when that window is gone or was never given, the last location is used,
    // and the zero point when no drag runs.
    if (window_ && receiver == window_.data()) return point(position);
    return drag_ ? drag_->location : PanePoint{};
}

bool PaneDragController::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
        // Escape abandons the drag wherever the keyboard focus is, and reaches nothing else.
        if (drag_ && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            cancel();
            return true;
        }
        break;
    // Mouse events reach a window first, then its items: only the window's copy counts.
    case QEvent::MouseMove:
        if (drag_ && watched->isWindowType()) update(locate(watched, static_cast<QMouseEvent*>(event)->position()));
        break;
    case QEvent::MouseButtonRelease:
        if (watched->isWindowType() && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            PanePoint at = locate(watched, static_cast<QMouseEvent*>(event)->position());
            // Cleared before end, whose cancel calls syncFilter: with no drag and no held press
            // left, the filter is removed there. After an abandoned drag syncFilter is called
            // directly for the same result.
            pressSpent_ = false;
            if (drag_)
                end(at);
            else
                syncFilter();
        }
        break;
    default:
        break;
    }
    // Mouse events are passed on, so the windows and items still receive them.
    return false;
}

std::optional<PaneDrag::DropTarget> PaneDragController::target() const {
    if (!drag_) return std::nullopt;
    // Worked out anew on each call from the current frames, so the landing follows a layout or tab
    // change during the drag.
    return PaneDrag::dropTarget(drag_->location, drag_->movedID, paneFrames);
}

bool PaneDragController::showsPillHighlight() const {
    // A pill can be removed while it is hovered; the count check covers that and lets
    // pillHighlightRect use at without throwing.
    return drag_ && hoveredPillID_ && *hoveredPillID_ != drag_->sourceTabID && tabPills.count(*hoveredPillID_);
}

QRectF PaneDragController::pillHighlightRect() const {
    if (!showsPillHighlight()) return {};
    const PaneRect& r = tabPills.at(*hoveredPillID_);
    return {r.x, r.y, r.width, r.height};
}

bool PaneDragController::hasLanding() const { return target().has_value(); }

QRectF PaneDragController::landingRect() const {
    auto t = target();
    if (!t) return {};
    // at relies on the drop target being one of the panes in paneFrames, the map target() passed
    // in.
    PaneRect r = PaneDrag::landingRect(paneFrames.at(t->targetID), t->zone);
    return {r.x, r.y, r.width, r.height};
}

bool PaneDragController::landingIsSwap() const {
    auto t = target();
    return t && t->zone == DropZone::center;
}

}  // namespace kestrune
