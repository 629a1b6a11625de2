#pragma once
// The dotted background of the board editor: one dot per board point on a 24-unit lattice, drawn
// in one pass (no item per dot), behind the backdrop colour.
#include <QColor>
#include <QQuickPaintedItem>

#include <QtQml/qqmlregistration.h>

namespace kestrune {

class WorkflowCanvasGrid : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double panX MEMBER panX_ WRITE setPanX NOTIFY gridChanged)
    Q_PROPERTY(double panY MEMBER panY_ WRITE setPanY NOTIFY gridChanged)
    Q_PROPERTY(double zoom MEMBER zoom_ WRITE setZoom NOTIFY gridChanged)
    Q_PROPERTY(QColor backdrop MEMBER backdrop_ WRITE setBackdrop NOTIFY gridChanged)
    Q_PROPERTY(QColor dot MEMBER dot_ WRITE setDot NOTIFY gridChanged)
public:
    explicit WorkflowCanvasGrid(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;

    void setPanX(double v);
    void setPanY(double v);
    void setZoom(double v);
    void setBackdrop(const QColor& c);
    void setDot(const QColor& c);

    // The first dot column or row for a pan: the remainder keeps the pan's sign.
    static double firstLine(double pan, double spacing);

Q_SIGNALS:
    void gridChanged();

private:
    double panX_ = 0;
    double panY_ = 0;
    double zoom_ = 1;
    QColor backdrop_;
    QColor dot_;
};

}  // namespace kestrune
