/*
 * Flows the visible children into rows during polish, in two passes: one measures the total size,
 * the other works out each child's corner from the same sizes and gaps. Property setters, added or
 * removed children, and changes to a child's implicit size or visibility just request a polish, so
 * several changes before the next frame share one layout. The measured total becomes this item's
 * implicit size.
 */
#include "DesignSystem/WrapChips.h"

#include <algorithm>
#include <limits>

namespace kestrune {

WrapChips::WrapChips(QQuickItem* parent) : QQuickItem(parent) {}

QSizeF WrapChips::sizeThatFits(double width, const std::vector<QSizeF>& sizes, double spacing, double lineSpacing) {
    double rowW = 0, rowH = 0, widest = 0, total = 0;
    for (const auto& s : sizes) {
        // An item that opens a row is taken without a width test, so one wider than the limit
        // still gets a place.
        if (!(rowW > 0)) {
            rowW += s.width();
            rowH = std::max(rowH, s.height());
        } else if (rowW + spacing + s.width() > width) {
            // Three items 40 wide with spacing 8 and a limit of 100: two make 88, a third would
            // make 136, so the row closes at 88 and the next starts at 40.
            widest = std::max(widest, rowW);
            total += rowH + lineSpacing;
            rowW = s.width();
            rowH = s.height();
        } else {
            rowW += spacing + s.width();
            rowH = std::max(rowH, s.height());
        }
    }
    // The last row is still open when the loop ends, so it is counted here, with no line spacing
    // after it. An empty list gives 0 by 0.
    return QSizeF(std::max(widest, rowW), total + rowH);
}

std::vector<QPointF> WrapChips::place(const QRectF& bounds, const std::vector<QSizeF>& sizes, double spacing,
                                      double lineSpacing) {
    std::vector<QPointF> out;
    double x = bounds.left(), y = bounds.top(), rowH = 0;
    for (const auto& s : sizes) {
        // An item already at the left edge is not moved down, so an overly wide one leaves no
        // empty row above it.
        if (x > bounds.left() && x + s.width() > bounds.right()) {
            x = bounds.left();
            y += rowH + lineSpacing;
            rowH = 0;
        }
        out.emplace_back(x, y);
        rowH = std::max(rowH, s.height());
        x += s.width() + spacing;
    }
    return out;
}

void WrapChips::setSpacing(double spacing) {
    if (spacing == spacing_) return;
    spacing_ = spacing;
    polish();
    Q_EMIT layoutChanged();
}

void WrapChips::setLineSpacing(double spacing) {
    if (spacing == lineSpacing_) return;
    lineSpacing_ = spacing;
    polish();
    Q_EMIT layoutChanged();
}

void WrapChips::setAvailableWidth(double width) {
    if (width == availableWidth_) return;
    availableWidth_ = width;
    polish();
    Q_EMIT layoutChanged();
}

void WrapChips::watch(QQuickItem* child) {
    // These connections stay when a child leaves, so the unique type prevents duplicates if the
    // same child comes back.
    connect(child, &QQuickItem::implicitWidthChanged, this, &QQuickItem::polish, Qt::UniqueConnection);
    connect(child, &QQuickItem::implicitHeightChanged, this, &QQuickItem::polish, Qt::UniqueConnection);
    connect(child, &QQuickItem::visibleChanged, this, &QQuickItem::polish, Qt::UniqueConnection);
}

void WrapChips::itemChange(ItemChange change, const ItemChangeData& value) {
    if (change == ItemChildAddedChange) watch(value.item);
    if (change == ItemChildAddedChange || change == ItemChildRemovedChange) polish();
    QQuickItem::itemChange(change, value);
}

void WrapChips::updatePolish() {
    std::vector<QQuickItem*> items;
    std::vector<QSizeF> sizes;
    for (QQuickItem* child : childItems()) {
        // Hidden children take up neither room nor spacing. Both vectors skip them together,
        // because points are matched to items by index below.
        if (!child->isVisible()) continue;
        items.push_back(child);
        sizes.emplace_back(child->implicitWidth(), child->implicitHeight());
    }
    // No right edge exceeds infinity, so without a set width everything stays in one row.
    const double width = availableWidth_ > 0 ? availableWidth_ : std::numeric_limits<double>::infinity();
    const QSizeF fits = sizeThatFits(width, sizes, spacing_, lineSpacing_);
    const auto points = place(QRectF(0, 0, width, fits.height()), sizes, spacing_, lineSpacing_);
    for (size_t i = 0; i < items.size(); ++i) {
        items[i]->setPosition(points[i]);
        items[i]->setSize(sizes[i]);
    }
    setImplicitSize(fits.width(), fits.height());
}

}  // namespace kestrune
