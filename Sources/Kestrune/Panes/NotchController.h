#pragma once
// The notch overlay: a frameless, always-on-top panel at the top centre of the primary screen.
// Collapsed it is a strip the size of a notch (drawn clear: these displays have none); when the
// pointer touches it, it drops down into a black panel listing every agent pane with its status,
// and a click on a row jumps to that pane. It collapses when the pointer leaves the panel, when
// a pointer poll finds it outside twice in a row, or after a row click.
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Panes/NotchModel.h"

class QQmlEngine;
class QQuickView;
class QScreen;

namespace kestrune {

class ThemeModel;
struct WorkspaceSpace;

namespace NotchOverlay {
inline constexpr const char* preferenceKey = "Kestrune.notchOverlay";
}  // namespace NotchOverlay

class NotchController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isExpanded READ isExpanded NOTIFY expandedChanged)
public:
    static constexpr double panelWidth = 380, panelHeight = 460;
    static constexpr double fallbackNotchWidth = 210;
    static constexpr std::chrono::milliseconds collapseDelay{420};
    static constexpr std::chrono::milliseconds pollInterval{200};

    static NotchController* shared();
    // `engine`: the engine the panel's view is made by (the window's, so the panel costs no engine
    // of its own); none gives the view one.
    static void createShared(ThemeModel& theme, QQmlEngine* engine = nullptr);

    explicit NotchController(ThemeModel* theme, QObject* parent = nullptr, QQmlEngine* engine = nullptr);
    ~NotchController() override;

    NotchModel& model() { return model_; }
    QQuickView* panel() const { return panel_.get(); }
    bool isExpanded() const { return isExpanded_; }
    bool containerExpanded() const { return containerExpanded_; }
    int pointerOutsideTicks() const { return pointerOutsideTicks_; }
    bool pollRunning() const { return pointerPoll_.isActive(); }
    bool collapsePending() const { return pendingCollapse_.isActive(); }

    void update(const std::vector<WorkspaceSpace>& spaces);

    // The panel's current frame in global coordinates (y down), and the two it moves between.
    QRectF panelFrame() const;
    QRectF collapsedPanelFrame() const;
    QRectF expandedPanelFrame() const;
    // The strip and the open panel in the panel's own coordinates.
    QRectF stripRect() const { return stripRect_; }
    QRectF expandedRect() const { return expandedRect_; }
    double recomputeExpandedHeight(double cap) const;

    // Pointer events of the container (panel-local coordinates).
    Q_INVOKABLE void pointerEntered();
    Q_INVOKABLE void pointerExited(double x, double y);
    // Whether a click at that panel-local point reaches the content: only while open, inside it.
    Q_INVOKABLE bool acceptsClick(double x, double y) const;

    // Injection points: the pointer's global position, the screen and the preference.
    std::function<QPointF()> pointerPosition;
    std::function<QScreen*()> targetScreen;
    std::function<bool()> overlayEnabled;
    std::function<void()> activateApplication;
    // Whether the desktop composites windows. Without a compositing manager the clear pixels of
    // a window show black, so the panel is drawn opaque in the theme's colours, cut to its shape.
    std::function<bool()> desktopComposites;
    static bool x11Composites();

    void pollPointer();
    void reposition();
    void overlayPreferenceChanged();
    void screenParametersChanged();

Q_SIGNALS:
    void expandedChanged();

private:
    void setContainerExpanded(bool expanded);
    void onSetExpanded(bool expanded);
    void applyFrame(bool expanded, bool animated);
    void setFrame(const QRectF& frame);
    void applyBackdrop();
    void startPointerPoll();
    void geometryChanged();
    void rowActivated(const std::string& paneID);
    void showOrHide();
    QRectF screenFrame() const;

    NotchModel model_;
    ThemeModel* theme_;
    std::unique_ptr<QQuickView> panel_;
    bool isExpanded_ = false;
    bool containerExpanded_ = false;
    QTimer pendingCollapse_;
    QTimer pointerPoll_;
    int pointerOutsideTicks_ = 0;
    QRectF stripRect_, expandedRect_;
};

}  // namespace kestrune
