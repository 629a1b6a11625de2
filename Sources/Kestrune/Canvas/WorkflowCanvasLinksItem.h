#pragma once
// The links layer of the board editor: every link and stage connector of the board drawn in one
// painter pass, in display points (line widths, arrowheads and labels keep their size at every
// zoom). One item instead of a shape per link keeps panning a large board smooth on the
// software renderer.
#include <QColor>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QTimer>
#include <utility>
#include <vector>

#include <QtQml/qqmlregistration.h>

#include "Canvas/WorkflowCanvasController.h"

namespace kestrune {

class WorkflowCanvasLinksItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(WorkflowCanvasController* controller READ controller WRITE setController NOTIFY controllerChanged)
    Q_PROPERTY(QVariantMap colors MEMBER colors_ WRITE setColors NOTIFY colorsChanged)
public:
    // How far the painted image reaches past the canvas on each side, so short pans only move it.
    static constexpr double margin = 400;

    explicit WorkflowCanvasLinksItem(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;

    WorkflowCanvasController* controller() const { return controller_; }
    void setController(WorkflowCanvasController* c);
    void setColors(const QVariantMap& colors);
    // The link labels of the last paint, in item coordinates: [{id, x, y, width, height}].
    Q_INVOKABLE QVariantList paintedLabels() const;

Q_SIGNALS:
    void controllerChanged();
    void colorsChanged();

protected:
    void geometryChange(const QRectF& next, const QRectF& old) override;

private:
    void repaint();
    void follow();
    void place();
    QColor color(const QString& name) const;
    QTimer settle_;
    QTimer clock_;  // while a shown run is running: the dashes move, 30 frames a second
    double phase_ = 0;
    QPointF basePan_;
    double baseZoom_ = 1;
    QPointer<WorkflowCanvasController> controller_;
    QVariantMap colors_;
    std::vector<std::pair<QString, QRectF>> labelRects_;
};

}  // namespace kestrune
