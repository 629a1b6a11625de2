/*
 * Applies a description of a terminal's look to an item the host owns, and turns left clicks
 * inside that item into onFocus calls. makeView fetches the item and attaches the coordinator,
 * update brings the item in line with the description, and dismantle ends the click watching. The
 * coordinator carries the state between these calls: a weak pointer to the item, the current
 * callback and whether its application-wide event filter is installed.
 */
#include "Panes/TerminalSurfaceView.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <cmath>

#include "Panes/PaneTerminalView.h"
#include "Panes/TerminalHost.h"
#include "Support/ThreadHandOff.h"

namespace kestrune {

namespace {
uint16_t component(double v) { return static_cast<uint16_t>(std::lround(std::clamp(v, 0.0, 1.0) * 65535.0)); }
}  // namespace

// Each colour adds three entries in red, green, blue order. Alpha is left out, so a change of
// alpha alone does not count as a new palette.
std::vector<uint16_t> TerminalSurfaceView::signature(const std::vector<RGBA>& colors) {
    std::vector<uint16_t> sig;
    sig.reserve(colors.size() * 3);
    for (const auto& c : colors) {
        sig.push_back(component(c.red));
        sig.push_back(component(c.green));
        sig.push_back(component(c.blue));
    }
    return sig;
}

TerminalSurfaceView::Coordinator::~Coordinator() { removeMonitor(); }

void TerminalSurfaceView::Coordinator::attach(QQuickItem* v) {
    view = v;
    // update attaches on each call, so the view pointer is renewed every time while the filter is
    // installed once.
    if (!monitorInstalled && qApp) {
        qApp->installEventFilter(this);
        monitorInstalled = true;
    }
}

void TerminalSurfaceView::Coordinator::removeMonitor() {
    // qApp is null once the application object is gone, and then there is nothing to remove the
    // filter from.
    if (monitorInstalled && qApp) qApp->removeEventFilter(this);
    monitorInstalled = false;
}

bool TerminalSurfaceView::Coordinator::eventFilter(QObject* watched, QEvent* event) {
    // Seen before its receiver: a terminal's paint and output events come from other threads.
    threads::takenOver(event);
    if (event->type() == QEvent::MouseButtonPress) {
        auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() == Qt::LeftButton)
            // Presses reach the window first, then its items; the window's copy is enough.
            if (auto* target = qobject_cast<QQuickWindow*>(watched)) focusIfEventHitsView(target, me);
    }
    return false;  // the click still reaches its target
}

void TerminalSurfaceView::Coordinator::focusIfEventHitsView(QWindow* target, const QMouseEvent* event) {
    if (!view || !view->isVisible() || !target || !view->window()) return;
    // The click position is in the scene of its own window, so it can be compared only with a view
    // in that same window.
    if (target != view->window()) return;
    // For an unscaled view at scene position (100, 50), a click at (130, 70) maps to (30, 20).
    QPointF inView = view->mapFromScene(event->scenePosition());
    if (view->contains(inView) && onFocus) onFocus();
}

std::unique_ptr<TerminalSurfaceView::Coordinator> TerminalSurfaceView::makeCoordinator() const {
    return std::make_unique<Coordinator>(onFocus);
}

PaneTerminalView* TerminalSurfaceView::makeView(Coordinator& coordinator) const {
    PaneTerminalView* view = host ? host->terminalView() : nullptr;
    if (view) coordinator.attach(view);
    return view;
}

void TerminalSurfaceView::update(PaneTerminalView& view, Coordinator& coordinator) const {
    coordinator.onFocus = onFocus;
    coordinator.attach(&view);
    if (view.terminalFont() != font) view.setTerminalFont(font);
    if (view.foregroundColor() != foreground) view.setForegroundColor(foreground);
    QColor bg = background;
    // Opacity replaces the background's own alpha, and does so before the comparison, so the view
    // is compared with the colour it would really get.
    bg.setAlphaF(static_cast<float>(opacity));
    if (view.backgroundColor() != bg) view.setBackgroundColor(bg);
    if (view.caretColor() != cursor) view.setCaretColor(cursor);
    if (view.selectionColor() != selection) view.setSelectionColor(selection);
    // A list of any other length leaves the installed palette as it is.
    if (ansiColors.size() == 16) {
        auto sig = signature(ansiColors);
        if (sig != view.kestruneANSIColorSignature) {
            std::vector<TerminalColor> palette;
            // Colour i starts at entry i * 3, and the shift keeps the high byte: 32768 becomes 128
            // and 65535 becomes 255.
            for (size_t i = 0; i < 16; ++i)
                palette.push_back({static_cast<uint8_t>(sig[i * 3] >> 8), static_cast<uint8_t>(sig[i * 3 + 1] >> 8),
                                   static_cast<uint8_t>(sig[i * 3 + 2] >> 8), false});
            view.installANSIColors(palette);
            view.kestruneANSIColorSignature = std::move(sig);
        }
    }
    if (isActive) {
        QPointer<PaneTerminalView> weak(&view);
        // Runs from the event loop after the current work, so the view's existence, window and
        // visibility are checked again there.
        QTimer::singleShot(0, &view, [weak] {
            if (!weak || !weak->window() || !weak->isVisible()) return;
            QQuickWindow* window = weak->window();
            QQuickItem* focused = window->activeFocusItem();
            if (focused == weak) return;
            // Another pane's terminal, a container or a clicked control: take the focus. A text
            // field or a popup keeps it.
            if (!PaneTerminalView::keepsKeyboard(focused)) weak->forceActiveFocus(Qt::OtherFocusReason);
        });
    }
}

// This also resets the installed flag, so a later attach installs the filter again.
void TerminalSurfaceView::dismantle(Coordinator& coordinator) { coordinator.removeMonitor(); }

}  // namespace kestrune
