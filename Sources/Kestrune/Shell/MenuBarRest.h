#pragma once
// Qt 6.4's menu bar stays in its "a menu is open" mode, with the title lit, when a menu closes
// by Escape while the pointer rests on its title: the next title the pointer reaches opens its
// menu on hover, and the click on that title closes it again, so the click seems to open nothing.
// Once a menu of the bar has closed and none is open, the bar is put back at rest.
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace kestrune {

class MenuBarRest : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    explicit MenuBarRest(QObject* parent = nullptr) : QObject(parent) {}

    // `bar` is a MenuBar; nothing changes while one of its menus is open.
    Q_INVOKABLE static void settle(QObject* bar);
};

}  // namespace kestrune
