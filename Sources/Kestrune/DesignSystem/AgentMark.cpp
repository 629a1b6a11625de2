/*
 * Draws an agent's mark from its kind word: a filled logo outline when path data exists, otherwise
 * a glyph from the icon font. The word is looked up again on each paint and query, so the setters
 * only store the value, signal and ask for a repaint. An unknown word draws nothing and takes the
 * caller's fallback tint.
 */
#include "DesignSystem/AgentMark.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>

#include "Agents/AgentMarks.h"
#include "DesignSystem/SymbolTable.h"

namespace kestrune {

namespace {

std::optional<AgentPane::Kind> kindOf(const QString& word) {
    return agentPaneKindNames().value(word.toStdString());
}

}  // namespace

std::optional<QColor> brandTint(AgentPane::Kind kind) {
    using K = AgentPane::Kind;
    switch (kind) {
    case K::opencode: return QColor(127, 179, 166);
    case K::claude: return QColor(217, 119, 87);
    case K::codex: return QColor(16, 163, 127);
    case K::kimi: return QColor(142, 124, 230);
    case K::hermes: return QColor(224, 166, 60);
    case K::grok: return QColor(187, 191, 199);
    default: return std::nullopt;
    }
}

QString symbolGlyph(const QString& name) { return SymbolTable::glyph(name); }

QPainterPath svgMarkPath(const std::string& data, const QRectF& rect) {
    QPainterPath path;
    auto parsed = SVGPath::parse(data);
    if (!parsed) return path;
    VectorPath fitted = SVGPath::scaled(*parsed, PathRect{rect.x(), rect.y(), rect.width(), rect.height()});
    for (const auto& e : fitted.elements) {
        const auto& p = e.points;
        switch (e.type) {
        case PathElement::Type::moveTo: path.moveTo(p[0].x, p[0].y); break;
        case PathElement::Type::lineTo: path.lineTo(p[0].x, p[0].y); break;
        case PathElement::Type::curveTo: path.cubicTo(p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y); break;
        case PathElement::Type::closeSubpath: path.closeSubpath(); break;
        }
    }
    // Qt's default odd-even rule would cut holes where subpaths overlap; the winding rule fills
    // overlaps that run in the same direction.
    path.setFillRule(Qt::WindingFill);
    return path;
}

AgentMark::AgentMark(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void AgentMark::setKind(const QString& kind) {
    // An unchanged value returns early, so a binding that writes the same word again causes
    // neither a signal nor a repaint.
    if (kind == kind_) return;
    kind_ = kind;
    Q_EMIT kindChanged();
    update();
}

void AgentMark::setColor(const QColor& color) {
    if (color == color_) return;
    color_ = color;
    Q_EMIT colorChanged();
    update();
}

bool AgentMark::hasLogo() const {
    auto k = kindOf(kind_);
    // The same test that paint() branches on, so the property and the drawing agree.
    return k && AgentMarks::pathData(*k).has_value();
}

QColor AgentMark::tint(const QString& kind, const QColor& fallback) {
    auto k = kindOf(kind);
    if (!k) return fallback;
    return brandTint(*k).value_or(fallback);
}

void AgentMark::paint(QPainter* painter) {
    auto k = kindOf(kind_);
    if (!k) return;
    painter->setRenderHint(QPainter::Antialiasing);
    if (auto data = AgentMarks::pathData(*k)) {
        // Square and centred in whatever frame the caller gives.
        double side = std::min(width(), height());
        // In a 30 by 20 item the side is 20 and the square starts at x = 5, y = 0.
        QRectF square((width() - side) / 2, (height() - side) / 2, side, side);
        painter->fillPath(svgMarkPath(*data, square), color_);
        return;
    }
    QFont font(QStringLiteral("Material Icons"));
    // QFont needs a pixel size above zero, so an item that has no size yet still asks for 1.
    font.setPixelSize(int(std::max(1.0, std::min(width(), height()))));
    painter->setFont(font);
    painter->setPen(color_);
    painter->drawText(QRectF(0, 0, width(), height()), Qt::AlignCenter, symbolGlyph(QString::fromStdString(std::string(symbolName(*k)))));
}

}  // namespace kestrune
