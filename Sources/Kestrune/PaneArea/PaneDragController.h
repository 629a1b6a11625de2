#pragma once
// The window's pane drag: started from a pane's grip, it follows the pointer, switches to a tab
// whose pill the pointer rests on for half a second, and on release moves or swaps the pane as
// the core resolves the drop. Escape abandons it. Rectangles are in window coordinates.
// Once started, the drag follows the window's own mouse events, not the grip's gesture, so it
// lives on when a tab switch takes the grip away.
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QTimer>
#include <QWindow>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>
#include <string>

#include "Workspace/PaneDrag.h"
#include "Workspace/PaneDragCommit.h"

namespace kestrune {

class PaneDragController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the window owns its drag controller")
    Q_PROPERTY(bool dragging READ dragging NOTIFY changed)
    Q_PROPERTY(QString movedID READ movedIDText NOTIFY changed)
    Q_PROPERTY(QPointF location READ location NOTIFY changed)
    Q_PROPERTY(QString hoveredPillID READ hoveredPillText NOTIFY changed)
    Q_PROPERTY(QRectF landingRect READ landingRect NOTIFY changed)
    Q_PROPERTY(bool landingIsSwap READ landingIsSwap NOTIFY changed)
    Q_PROPERTY(bool hasLanding READ hasLanding NOTIFY changed)
    Q_PROPERTY(QString sourceTabID READ sourceTabText NOTIFY changed)
    // The hovered pill of another tab than the source's, drawn highlighted.
    Q_PROPERTY(bool showsPillHighlight READ showsPillHighlight NOTIFY changed)
    Q_PROPERTY(QRectF pillHighlightRect READ pillHighlightRect NOTIFY changed)
public:
    static constexpr int dwellMilliseconds = 500;

    struct Drag {
        std::string movedID;
        std::string sourceTabID;
        PanePoint location;
        bool operator==(const Drag&) const = default;
    };
    struct Actions {
        std::function<std::optional<std::string>()> selectedTabID;
        std::function<bool()> selectedTabIsEmpty;
        std::function<void(const std::string&)> selectTab;
        std::function<void(const std::string&, const std::string&, DropSide)> moveWithinTab;
        std::function<void(const std::string&, const std::string&)> swapWithinTab;
        std::function<void(const std::string&, const std::string&, const std::string&)> swapAcrossTabs;
        std::function<void(const std::string&, const std::string&, const std::optional<std::string>&,
                           const std::optional<DropSide>&)> moveToTab;
    };

    explicit PaneDragController(QObject* parent = nullptr);
    ~PaneDragController() override;

    std::optional<Actions> actions;
    FrameMap paneFrames;
    FrameMap tabPills;
    FrameMap handleRects;

    const std::optional<Drag>& currentDrag() const { return drag_; }
    const std::optional<std::string>& hoveredPill() const { return hoveredPillID_; }

    // The grip's gesture moved: `canDrag` false, a press outside the grip, or a press that already
    // made a drag (ended or abandoned) starts nothing. `window` is the grip's window, whose mouse
    // events the drag then follows.
    Q_INVOKABLE void gripMoved(const QString& paneID, const QString& sourceTabID, bool canDrag, QPointF pressAt,
                               QPointF now, QWindow* window = nullptr);
    Q_INVOKABLE void setHandleRect(const QString& paneID, const QRectF& rect);
    Q_INVOKABLE void setTabPill(const QString& tabID, const QRectF& rect);
    Q_INVOKABLE void removeTabPill(const QString& tabID);

    void begin(const std::string& movedID, const std::string& sourceTabID, PanePoint location);
    void update(PanePoint location);
    void end(PanePoint at);
    Q_INVOKABLE void cancel();

    bool dragging() const { return drag_.has_value(); }
    QString movedIDText() const { return drag_ ? QString::fromStdString(drag_->movedID) : QString(); }
    QPointF location() const { return drag_ ? QPointF(drag_->location.x, drag_->location.y) : QPointF(); }
    QString hoveredPillText() const { return hoveredPillID_ ? QString::fromStdString(*hoveredPillID_) : QString(); }
    QString sourceTabText() const { return drag_ ? QString::fromStdString(drag_->sourceTabID) : QString(); }
    bool showsPillHighlight() const;
    QRectF pillHighlightRect() const;
    bool hasLanding() const;
    QRectF landingRect() const;
    bool landingIsSwap() const;

Q_SIGNALS:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::optional<PaneDrag::DropTarget> target() const;
    // Where a mouse event sent to `receiver` points, in window coordinates; events of another
    // window keep the last known position.
    PanePoint locate(QObject* receiver, const QPointF& position) const;
    // Watches the application's events while a drag runs or its press is still held.
    void syncFilter();
    std::optional<Drag> drag_;
    std::optional<std::string> hoveredPillID_;
    QTimer dwell_;
    std::string dwellTab_;
    QPointer<QWindow> window_;
    // The held press already made a drag: it starts no other until released.
    bool pressSpent_ = false;
    bool filtering_ = false;
};

}  // namespace kestrune
