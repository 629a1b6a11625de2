/*
 * Turns mouse events into a drag along one axis, with start_ both as the origin of the offset and
 * as the mark that a drag is running. A drag ends by release or by loss of the mouse grab, and
 * start_ is cleared before the signals, so listeners already read `dragging` as false.
 */
#include "PaneArea/PaneSplitDivider.h"

#include <QCursor>
#include <QMouseEvent>

namespace kestrune {

PaneSplitDivider::PaneSplitDivider(QQuickItem* parent) : QQuickItem(parent) {
    setAcceptedMouseButtons(Qt::LeftButton);
    setAcceptHoverEvents(true);
    setActiveFocusOnTab(false);
    applyLayout();
}

void PaneSplitDivider::setLayout(const QString& layout) {
    // Any text other than "vertical" means horizontal.
    bool vertical = layout == QLatin1String("vertical");
    if (vertical == vertical_) return;
    vertical_ = vertical;
    applyLayout();
    Q_EMIT layoutChanged();
}

void PaneSplitDivider::applyLayout() {
    setObjectName(vertical_ ? QStringLiteral("PaneSplitDivider-vertical") : QStringLiteral("PaneSplitDivider-horizontal"));
    setCursor(vertical_ ? Qt::SizeVerCursor : Qt::SizeHorCursor);
}

void PaneSplitDivider::mousePressEvent(QMouseEvent* event) {
    // Scene coordinates stay put while the split lays its children out anew during the drag.
    start_ = event->scenePosition();
    // Keeps a parent item, such as a flickable, from taking over the mouse during the drag.
    setKeepMouseGrab(true);
    forceActiveFocus(Qt::MouseFocusReason);
    event->accept();
    Q_EMIT draggingChanged();
    Q_EMIT dragStarted();
}

void PaneSplitDivider::mouseMoveEvent(QMouseEvent* event) {
    if (!start_) return;
    QPointF now = event->scenePosition();
    // With a press at x = 200, moves to 230 and 250 report 30 and then 50, not 20.
    Q_EMIT dragged(vertical_ ? now.y() - start_->y() : now.x() - start_->x());
}

void PaneSplitDivider::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    start_.reset();
    setKeepMouseGrab(false);
    Q_EMIT draggingChanged();
    Q_EMIT dragEnded();
}

void PaneSplitDivider::mouseUngrabEvent() {
    // The ungrab that follows a normal release finds start_ empty, so dragEnded is not sent twice.
    if (!start_) return;
    start_.reset();
    Q_EMIT draggingChanged();
    Q_EMIT dragEnded();
}

}  // namespace kestrune
