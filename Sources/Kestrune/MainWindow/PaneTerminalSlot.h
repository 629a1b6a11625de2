#pragma once
// The place of a terminal pane in the window's QML: shows the pane's terminal item (owned by its
// host) at the slot's size, and hands it back untouched when the slot goes.
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace kestrune {

class PaneTerminalView;
class WindowModel;

class PaneTerminalSlot : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("MainWindow/WindowModel.h")
    Q_PROPERTY(kestrune::WindowModel* windowModel READ windowModel WRITE setWindowModel NOTIFY windowModelChanged)
    Q_PROPERTY(QString paneID READ paneID WRITE setPaneID NOTIFY paneIDChanged)
public:
    explicit PaneTerminalSlot(QQuickItem* parent = nullptr);
    ~PaneTerminalSlot() override;

    WindowModel* windowModel() const { return model_; }
    void setWindowModel(WindowModel* model);
    const QString& paneID() const { return paneID_; }
    void setPaneID(const QString& id);
    PaneTerminalView* view() const { return view_; }

Q_SIGNALS:
    void windowModelChanged();
    void paneIDChanged();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    void attach();
    void release();
    QPointer<WindowModel> model_;
    QString paneID_;
    QPointer<PaneTerminalView> view_;
};

}  // namespace kestrune
