/*
 * Shrinks a window to the primary screen's available area where needed and centres it there.
 */
#include "Platform/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

namespace kestrune::platform {

void centreOnScreen(QWindow& window) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    if (area.isEmpty()) return;
    // The minimum comes down first, since one larger than the area would keep the window from
    // shrinking to fit.
    window.setMinimumSize(window.minimumSize().boundedTo(area.size()));
    const QSize size = window.size().boundedTo(area.size());
    if (size != window.size()) window.resize(size);
    window.setPosition(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2);
}

}  // namespace kestrune::platform
