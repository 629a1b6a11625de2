#pragma once
// The standard controls' colours from the theme: window and text colours, the accent as highlight.
// Put inside a window, control or popup with that object as `target`: its palette (which the
// controls inside inherit) follows every change of theme or mode. A palette assigned whole would
// be copied once, before its bindings have values, and keep the style's light colours.
//
//   ApplicationWindow { id: window; ThemedPalette { target: window } }
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include "Themes/KestruneTheme.h"

namespace kestrune {

class ThemedPalette : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* target READ target WRITE setTarget NOTIFY targetChanged)
public:
    explicit ThemedPalette(QObject* parent = nullptr);

    QObject* target() const { return target_; }
    void setTarget(QObject* target);

    // Writes the theme's colours into a Qt Quick palette (the `palette` of a window or item).
    static void apply(QObject* palette, const KestruneTheme& theme);
    // The same for the palette of `owner`; nothing when it has none.
    static void applyTo(QObject* owner, const KestruneTheme& theme);

Q_SIGNALS:
    void targetChanged();

private:
    void update();

    QPointer<QObject> target_;
    QMetaObject::Connection themeConnection_;
};

}  // namespace kestrune
