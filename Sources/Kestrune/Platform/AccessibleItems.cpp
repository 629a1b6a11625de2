/*
 * Builds a focus event for the item and passes it to Qt's accessibility layer; a null item is
 * ignored.
 */
#include "Platform/AccessibleItems.h"

#include <QAccessible>

namespace kestrune {

void AccessibleItems::tellFocus(QObject* item) {
    if (!item || !QAccessible::isActive()) return;
    QAccessibleEvent event(item, QAccessible::Focus);
    QAccessible::updateAccessibility(&event);
}

}  // namespace kestrune
