#pragma once
// The small mark of the agent a pane, profile or node belongs to: the agent's logo outline where
// one exists, otherwise the kind's symbol from the icon set. The colour comes from the caller
// (the kind's brand tint, or its own fallback).
#include <QColor>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <optional>

#include "Agents/SVGPath.h"
#include "Workspace/AgentPane.h"

namespace kestrune {

// The accent colour of each agent kind; none for the other kinds.
std::optional<QColor> brandTint(AgentPane::Kind kind);
// The icon-set glyph drawn for a symbol name (a kind's symbol is symbolName(kind)).
QString symbolGlyph(const QString& symbolName);

// The outline of SVG path data in a 24 by 24 box, fitted into a rectangle; empty when the data
// does not parse.
QPainterPath svgMarkPath(const std::string& data, const QRectF& rect);

class AgentMark : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    // The kind's wire word ("claude", "codex", ...).
    Q_PROPERTY(QString kind READ kind WRITE setKind NOTIFY kindChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    // Draws the logo outline (true) or the symbol glyph (false).
    Q_PROPERTY(bool hasLogo READ hasLogo NOTIFY kindChanged)
public:
    explicit AgentMark(QQuickItem* parent = nullptr);
    QString kind() const { return kind_; }
    void setKind(const QString& kind);
    QColor color() const { return color_; }
    void setColor(const QColor& color);
    bool hasLogo() const;
    void paint(QPainter* painter) override;

    // The kind's tint as a colour, or the fallback for kinds without one.
    Q_INVOKABLE static QColor tint(const QString& kind, const QColor& fallback);

Q_SIGNALS:
    void kindChanged();
    void colorChanged();

private:
    QString kind_ = QStringLiteral("terminal");
    QColor color_ = QColor(255, 255, 255, 217);
};

}  // namespace kestrune
