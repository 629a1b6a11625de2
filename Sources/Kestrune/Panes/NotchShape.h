#pragma once
// The outline of a notch: shoulders that flare out at the top corners, rounded bottom corners.
// Its top edge spans the full width; the body is `t` narrower on each side.
#include <QColor>
#include <QPainterPath>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace kestrune {

class NotchShape : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double topCornerRadius MEMBER topCornerRadius_ NOTIFY shapeChanged)
    Q_PROPERTY(double bottomCornerRadius MEMBER bottomCornerRadius_ NOTIFY shapeChanged)
    Q_PROPERTY(QColor fillColor MEMBER fillColor_ NOTIFY shapeChanged)
public:
    explicit NotchShape(QQuickItem* parent = nullptr);
    // y grows downwards.
    static QPainterPath path(const QRectF& rect, double topCornerRadius, double bottomCornerRadius);
    void paint(QPainter* painter) override;

Q_SIGNALS:
    void shapeChanged();

private:
    double topCornerRadius_ = 11;
    double bottomCornerRadius_ = 22;
    QColor fillColor_ = Qt::black;
};

}  // namespace kestrune
