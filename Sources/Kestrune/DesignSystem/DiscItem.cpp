/*
 * Draws a disc as a scene graph image node whose texture comes from a cache of painted images. A
 * change of colour or size sets dirty_ and asks for an update; updatePaintNode then uploads a new
 * texture and clears the flag.
 */
#include "DesignSystem/DiscItem.h"

#include <QHash>
#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
#include <cmath>

namespace kestrune {

DiscItem::DiscItem(QQuickItem* parent) : QQuickItem(parent) { setFlag(ItemHasContents, true); }

void DiscItem::setColor(const QColor& color) {
    if (color == color_) return;
    color_ = color;
    dirty_ = true;
    update();
    Q_EMIT colorChanged();
}

void DiscItem::geometryChange(const QRectF& now, const QRectF& before) {
    QQuickItem::geometryChange(now, before);
    // A move alone keeps the texture, since the disc's pixels depend only on size and colour.
    if (now.size() != before.size()) {
        dirty_ = true;
        update();
    }
}

QImage DiscItem::image(const QColor& color, int pixels) {
    static QHash<QPair<QRgb, int>, QImage> cache;
    const auto key = qMakePair(color.rgba(), pixels);
    if (auto it = cache.constFind(key); it != cache.constEnd()) return *it;
    // Themes and statuses give a handful; anything past that is an unusual run of colours.
    if (cache.size() >= 64) cache.clear();
    QImage disc(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    disc.fill(Qt::transparent);
    {
        QPainter p(&disc);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QRectF(0, 0, pixels, pixels));
    }
    // A copy holds only the pixels: the paint engine the image made goes with it.
    QImage kept = disc.copy();
    cache.insert(key, kept);
    return kept;
}

QSGNode* DiscItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    auto* node = static_cast<QSGImageNode*>(old);
    const qreal side = std::min(width(), height());
    if (side <= 0 || color_.alpha() == 0 || !window()) {
        // The old node belongs to this function, so it must be deleted before null is returned.
        delete node;
        return nullptr;
    }
    if (!node) {
        node = window()->createImageNode();
        // The node frees its texture when it is replaced or when the node goes, so nothing else
        // may delete it.
        node->setOwnsTexture(true);
        node->setFiltering(QSGTexture::Linear);
        // A new node has no texture yet, even if colour and size are unchanged.
        dirty_ = true;
    }
    const qreal ratio = window()->effectiveDevicePixelRatio();
    if (dirty_) {
        // Device pixels keep the edge sharp: side 10 at ratio 1.5 gives 15. A tiny side still gets
        // one pixel.
        const QImage disc = image(color_, std::max(1, static_cast<int>(std::lround(side * ratio))));
        node->setTexture(window()->createTextureFromImage(disc));
        node->setSourceRect(QRectF(QPointF(0, 0), QSizeF(disc.size())));
        dirty_ = false;
    }
    // Centres the disc: a 30 × 20 item gets side 20 at x 5, y 0.
    node->setRect(QRectF((width() - side) / 2, (height() - side) / 2, side, side));
    return node;
}

}  // namespace kestrune
