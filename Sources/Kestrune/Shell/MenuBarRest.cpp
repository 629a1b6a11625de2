/*
 * Puts a menu bar back at rest through Qt Quick Templates' private state, leaving it untouched
 * while any of its menus is visible.
 */
#include "Shell/MenuBarRest.h"

#include <QQmlListReference>
#include <QtQuickTemplates2/private/qquickmenubar_p.h>
#include <QtQuickTemplates2/private/qquickmenubar_p_p.h>
#include <QtQuickTemplates2/private/qquickmenubaritem_p.h>

namespace kestrune {

void MenuBarRest::settle(QObject* bar) {
    if (!bar || !bar->inherits("QQuickMenuBar")) return;
    QQmlListReference menus(bar, "menus");
    for (qsizetype i = 0; i < menus.count(); ++i)
        if (QObject* menu = menus.at(i); menu && menu->property("visible").toBool()) return;
    QQuickMenuBarPrivate* d = QQuickMenuBarPrivate::get(static_cast<QQuickMenuBar*>(bar));
    d->popupMode = false;
    // The highlight is cleared first, while the pointer still leads to the item.
    if (d->currentItem) {
        d->currentItem->setProperty("highlighted", false);
        d->currentItem = nullptr;
    }
}

}  // namespace kestrune
