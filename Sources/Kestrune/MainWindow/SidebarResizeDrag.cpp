#include "MainWindow/SidebarResizeDrag.h"

#include <algorithm>

#include "MainWindow/WindowModel.h"

namespace kestrune {

double SidebarResizeDrag::clamped(double width) { return std::clamp(width, minimumWidth, maximumWidth); }

SidebarResizeDrag::SidebarResizeDrag(QObject* parent) : QObject(parent) {}

WindowModel* SidebarResizeDrag::windowModel() const { return window_; }

void SidebarResizeDrag::setWindowModel(WindowModel* window) {
    if (window_ == window) return;
    window_ = window;
    startWidth_.reset();
    Q_EMIT changed();
}

void SidebarResizeDrag::setRoomWidth(double width) {
    if (room_ == width) return;
    room_ = width;
    Q_EMIT changed();
}

void SidebarResizeDrag::dragChanged(double translationX) {
    if (!window_) return;
    bool began = !startWidth_;
    if (began) startWidth_ = window_->rightSidebarWidth();
    // Shown at every step, stored once when the drag ends. Wider than the room it would leave the
    // panes too little, and the sidebar would give way under the pointer.
    const double widest = std::max(minimumWidth, std::min(maximumWidth, room_));
    window_->previewRightSidebarWidth(std::min(clamped(*startWidth_ - translationX), widest));
    if (began) Q_EMIT changed();
}

void SidebarResizeDrag::dragEnded() {
    if (!startWidth_) return;
    startWidth_.reset();
    if (window_) window_->setRightSidebarWidth(window_->rightSidebarWidth());
    Q_EMIT changed();
}

}  // namespace kestrune
