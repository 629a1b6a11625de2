#pragma once
// Focus as a screen reader hears it, for a row that holds no keyboard focus of its own: a list
// whose highlighted row follows the arrows while a field keeps the keyboard is told as the row.
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace kestrune {

class AccessibleItems : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    // Tells that `item` (an item with an Accessible of its own) now has the focus; nothing while
    // no assistive client listens.
    Q_INVOKABLE static void tellFocus(QObject* item);
};

}  // namespace kestrune
