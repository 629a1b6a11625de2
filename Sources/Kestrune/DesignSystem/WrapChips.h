#pragma once
// A layout item that places its children left to right, at their implicit sizes, and starts a
// new row when the next would not fit its width; it reports the size of what it placed.
#include <QPointF>
#include <QQuickItem>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>
#include <vector>

namespace kestrune {

class WrapChips : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double spacing READ spacing WRITE setSpacing NOTIFY layoutChanged)
    Q_PROPERTY(double lineSpacing READ lineSpacing WRITE setLineSpacing NOTIFY layoutChanged)
    // The width the rows break at; none (0 or less): one row.
    Q_PROPERTY(double availableWidth READ availableWidth WRITE setAvailableWidth NOTIFY layoutChanged)
public:
    explicit WrapChips(QQuickItem* parent = nullptr);

    // The measuring pass over ideal sizes; an open width is infinity.
    static QSizeF sizeThatFits(double width, const std::vector<QSizeF>& sizes, double spacing, double lineSpacing);
    // The placing pass: top-left corners inside `bounds`.
    static std::vector<QPointF> place(const QRectF& bounds, const std::vector<QSizeF>& sizes, double spacing,
                                      double lineSpacing);

    double spacing() const { return spacing_; }
    void setSpacing(double spacing);
    double lineSpacing() const { return lineSpacing_; }
    void setLineSpacing(double spacing);
    double availableWidth() const { return availableWidth_; }
    void setAvailableWidth(double width);

Q_SIGNALS:
    void layoutChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    void updatePolish() override;

private:
    void watch(QQuickItem* child);
    double spacing_ = 8;
    double lineSpacing_ = 8;
    double availableWidth_ = 0;
};

}  // namespace kestrune
