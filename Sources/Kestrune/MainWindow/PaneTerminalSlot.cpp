/*
 * Shows a terminal view that the window model provides inside this item, borrowing it as a visual
 * child. Changing the model or the pane id looks the view up again, and the old one is let go
 * before the new one is taken.
 */
#include "MainWindow/PaneTerminalSlot.h"

#include "MainWindow/WindowModel.h"
#include "Panes/PaneTerminalView.h"

namespace kestrune {

PaneTerminalSlot::PaneTerminalSlot(QQuickItem* parent) : QQuickItem(parent) {}

PaneTerminalSlot::~PaneTerminalSlot() { release(); }

void PaneTerminalSlot::setWindowModel(WindowModel* model) {
    if (model_ == model) return;
    model_ = model;
    attach();
    Q_EMIT windowModelChanged();
}

void PaneTerminalSlot::setPaneID(const QString& id) {
    if (paneID_ == id) return;
    paneID_ = id;
    attach();
    Q_EMIT paneIDChanged();
}

void PaneTerminalSlot::attach() {
    // Nothing is looked up until both properties are set, so QML may assign them in either order.
    PaneTerminalView* next = model_ && !paneID_.isEmpty() ? model_->terminalView(paneID_) : nullptr;
    if (next == view_) return;
    release();
    view_ = next;
    if (!view_) return;
    view_->setParentItem(this);
    view_->setPosition({0, 0});
    view_->setSize(size());
}

// The item stays with its host: only a slot that still holds it lets it go.
void PaneTerminalSlot::release() {
    if (view_ && view_->parentItem() == this) view_->setParentItem(nullptr);
    view_ = nullptr;
}

void PaneTerminalSlot::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // Another slot may have taken the view since; its size then follows that slot.
    if (view_ && view_->parentItem() == this) view_->setSize(newGeometry.size());
}

}  // namespace kestrune
