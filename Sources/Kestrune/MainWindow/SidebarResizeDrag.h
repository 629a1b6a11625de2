#pragma once
// The right sidebar's resize handle: a drag sideways changes the stored width, kept between 300
// and 820 points, and no wider than the window has room for beside the panes. Dragging left
// widens the sidebar. Every step of the drag shows; the width is stored once, when the drag ends.
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace kestrune {

class WindowModel;

class SidebarResizeDrag : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("MainWindow/WindowModel.h")
    Q_PROPERTY(kestrune::WindowModel* windowModel READ windowModel WRITE setWindowModel NOTIFY changed)
    Q_PROPERTY(bool dragging READ dragging NOTIFY changed)
    // The widest the sidebar may be in the window as it is: what leaves the panes their minimum.
    Q_PROPERTY(double roomWidth READ roomWidth WRITE setRoomWidth NOTIFY changed)
public:
    static constexpr double minimumWidth = 300;
    static constexpr double maximumWidth = 820;
    static double clamped(double width);

    explicit SidebarResizeDrag(QObject* parent = nullptr);

    WindowModel* windowModel() const;
    void setWindowModel(WindowModel* window);
    bool dragging() const { return startWidth_.has_value(); }
    double roomWidth() const { return room_; }
    void setRoomWidth(double width);

    // The horizontal translation since the drag began, in window coordinates.
    Q_INVOKABLE void dragChanged(double translationX);
    Q_INVOKABLE void dragEnded();

Q_SIGNALS:
    void changed();

private:
    QPointer<WindowModel> window_;
    std::optional<double> startWidth_;
    double room_ = maximumWidth;
};

}  // namespace kestrune
