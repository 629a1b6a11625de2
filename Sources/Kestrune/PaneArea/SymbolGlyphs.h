#pragma once
// The one table from the symbol names the views use to the glyphs drawn for them, and the brand
// colours of the agent kinds.
#include <QColor>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kestrune {

class SymbolGlyphs : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE static QString glyph(const QString& symbolName);
    Q_INVOKABLE static bool hasBrandTint(const QString& kind);
    Q_INVOKABLE static QColor brandTint(const QString& kind);
};

}  // namespace kestrune
