#pragma once
// A filled circle as wide as the item's smaller side. The scene graph's rounded rectangle
// paints each one into an image of its own (with a paint engine kept beside it) where it draws on
// the CPU; discs of one colour and size share a single image instead.
#include <QColor>
#include <QImage>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace kestrune {

class DiscItem : public QQuickItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(Disc)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
public:
    explicit DiscItem(QQuickItem* parent = nullptr);
    QColor color() const { return color_; }
    void setColor(const QColor& color);

    // The shared image of a disc `pixels` wide; a few colours and sizes are kept.
    static QImage image(const QColor& color, int pixels);

Q_SIGNALS:
    void colorChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;
    void geometryChange(const QRectF& now, const QRectF& before) override;

private:
    QColor color_ = Qt::black;
    bool dirty_ = true;
};

}  // namespace kestrune
