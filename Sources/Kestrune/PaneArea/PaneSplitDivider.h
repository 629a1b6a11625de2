#pragma once
// The band between two children of a split that takes the mouse: a press starts a drag, every
// move reports the whole offset from the press along the split's axis (positive towards the
// second child), the release ends it. It shows the resize cursor of its axis and takes the
// keyboard focus on a press, so the focused pane lets go.
#include <QPointF>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace kestrune {

class PaneSplitDivider : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    // "horizontal": children side by side (a vertical band); "vertical": stacked.
    Q_PROPERTY(QString layout READ layout WRITE setLayout NOTIFY layoutChanged)
    Q_PROPERTY(bool dragging READ dragging NOTIFY draggingChanged)
public:
    explicit PaneSplitDivider(QQuickItem* parent = nullptr);

    QString layout() const { return vertical_ ? QStringLiteral("vertical") : QStringLiteral("horizontal"); }
    void setLayout(const QString& layout);
    bool dragging() const { return start_.has_value(); }

Q_SIGNALS:
    void layoutChanged();
    void draggingChanged();
    void dragStarted();
    void dragged(double offset);
    void dragEnded();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseUngrabEvent() override;

private:
    void applyLayout();
    bool vertical_ = false;
    std::optional<QPointF> start_;
};

}  // namespace kestrune
