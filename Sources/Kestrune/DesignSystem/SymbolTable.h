#pragma once
// The one table from the symbol names the views use ("xmark", "bolt.fill") to glyphs of the
// installed Material Icons font. A name that is not in the table draws nothing and is recorded,
// so tests find it; it never shows as text.
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QQmlEngine;
class QJSEngine;

namespace kestrune {

namespace SymbolTable {

// The glyph's code point in the icon font, if the name is in the table.
std::optional<char32_t> codePoint(std::string_view name);
// Every name in the table, sorted.
std::vector<std::string> names();
// The icon font's family, loaded on first use (empty when the font is not installed).
QString fontFamily();
// The glyph as text in the icon font; empty (and recorded) for a name not in the table.
QString glyph(const QString& name);
// The names asked for that are not in the table, in the order first asked.
std::vector<std::string> missingNames();
void clearMissingNames();

}  // namespace SymbolTable

// The table as QML reads it (used by the `Symbol` item).
class SymbolGlyphs : public QObject {
    Q_OBJECT
    QML_SINGLETON
    QML_NAMED_ELEMENT(SymbolGlyphs)
    Q_PROPERTY(QString family READ family CONSTANT)
public:
    using QObject::QObject;
    QString family() const { return SymbolTable::fontFamily(); }
    Q_INVOKABLE QString glyph(const QString& name) const { return SymbolTable::glyph(name); }
    Q_INVOKABLE bool contains(const QString& name) const;
};

}  // namespace kestrune
