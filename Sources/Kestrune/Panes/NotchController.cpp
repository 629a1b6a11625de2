/*
 * Runs a frameless panel at the top of the primary screen: a strip while collapsed, a list of
 * status rows while expanded. update() puts the state of the spaces into the model, and the
 * panel's frame is worked out from the model's sizes and the screen. Pointer events go through
 * setContainerExpanded() to onSetExpanded(), which changes the frame and starts or stops a poll
 * that closes the panel once the pointer has left. A change of size must be followed by
 * geometryChanged(), because the hit tests use the rectangles it stores.
 */
#include "Panes/NotchController.h"

#include <QCursor>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QWindow>
#include <cstring>
#include <xcb/xcb.h>

#include "Agents/NotchHover.h"
#include "DesignSystem/ThemeModel.h"
#include "DesignSystem/ThemeRendering.h"
#include "Panes/NotchShape.h"
#include "Platform/AppCommands.h"
#include "Support/UserDefaults.h"
#include "Workspace/WorkspaceSpace.h"

namespace kestrune {

namespace {

NotchController*& sharedSlot() {
    static NotchController* controller = nullptr;
    return controller;
}

// The geometry helpers work with y growing upwards inside the screen's frame; Qt's global
// coordinates grow downwards. These two convert one rectangle within a screen frame.
NotchHover::Rect toUp(const QRectF& r, const QRectF& screen) {
    return {r.x(), screen.y() + screen.height() - (r.y() + r.height()), r.width(), r.height()};
}
QRectF toDown(const NotchHover::Rect& r, const QRectF& screen) {
    return {r.x, screen.y() + screen.height() - (r.y + r.height), r.width, r.height};
}

}  // namespace

NotchController* NotchController::shared() { return sharedSlot(); }

void NotchController::createShared(ThemeModel& theme, QQmlEngine* engine) {
    if (!sharedSlot()) sharedSlot() = new NotchController(&theme, nullptr, engine);
}

NotchController::NotchController(ThemeModel* theme, QObject* parent, QQmlEngine* engine) : QObject(parent), theme_(theme) {
    // The hooks are filled first because reposition() and showOrHide() call them before the
    // constructor returns.
    pointerPosition = [] { return QPointF(QCursor::pos()); };
    desktopComposites = &NotchController::x11Composites;
    targetScreen = [] { return QGuiApplication::primaryScreen(); };
    overlayEnabled = [] {
        auto value = UserDefaults::standard().object(NotchOverlay::preferenceKey);
        // A preference that is unset or not a boolean counts as on.
        return !(value && value->is_boolean()) || value->get<bool>();
    };
    activateApplication = [] {
        for (QWindow* w : QGuiApplication::topLevelWindows())
            if (w->objectName() == QLatin1String("KestruneMainWindowWindow") || w->title().startsWith("Kestrune")) {
                w->requestActivate();
                w->raise();
            }
    };
    pendingCollapse_.setSingleShot(true);
    pendingCollapse_.setInterval(collapseDelay);
    connect(&pendingCollapse_, &QTimer::timeout, this, [this] {
        if (!isExpanded_) setFrame(collapsedPanelFrame());
    });
    pointerPoll_.setInterval(pollInterval);
    connect(&pointerPoll_, &QTimer::timeout, this, &NotchController::pollPointer);

    model_.setTheme(theme_);
    if (theme_) connect(theme_, &ThemeModel::themeChanged, this, [this] {
        model_.setTheme(theme_);
        applyBackdrop();
    });

    panel_ = engine ? std::make_unique<QQuickView>(engine, nullptr) : std::make_unique<QQuickView>();
    panel_->setObjectName("NotchOverlayPanel");
    // A panel that never takes focus from the window the user works in, above the others.
    panel_->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                     Qt::NoDropShadowWindowHint);
    panel_->setColor(Qt::transparent);
    panel_->setResizeMode(QQuickView::SizeRootObjectToView);
    panel_->resize(int(panelWidth), int(panelHeight));
    // Given before the source is loaded, since initial properties are applied when the root object
    // is created.
    panel_->setInitialProperties({{"model", QVariant::fromValue(&model_)}, {"controller", QVariant::fromValue(this)}});
    panel_->setSource(QUrl(QStringLiteral("qrc:/Kestrune/Panes/NotchPanelView.qml")));

    model_.onRowActivated = [this](const std::string& paneID) { rowActivated(paneID); };
    connect(&AppCommands::shared(), &AppCommands::notchOverlayChanged, this, &NotchController::overlayPreferenceChanged);
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, &NotchController::screenParametersChanged);
    if (QScreen* s = targetScreen())
        connect(s, &QScreen::geometryChanged, this, &NotchController::screenParametersChanged);
    reposition();
    showOrHide();
}

NotchController::~NotchController() {
    // Another instance going away must leave the shared one reachable, so the slot is cleared only
    // by its own object.
    if (sharedSlot() == this) sharedSlot() = nullptr;
}

QRectF NotchController::screenFrame() const {
    QScreen* s = targetScreen ? targetScreen() : nullptr;
    return s ? QRectF(s->geometry()) : QRectF();
}

void NotchController::reposition() {
    QScreen* screen = targetScreen();
    if (!screen) return;
    // No display here has a camera notch: the strip is the fallback width, as tall as the top
    // panel of the desktop (or a menu bar's usual height when the desktop has none).
    double barHeight = screen->availableGeometry().top() - screen->geometry().top();
    // An available area starting at 32 on a screen starting at 0 gives 32; equal tops give 0,
    // hence 24.
    if (barHeight <= 0) barHeight = 24;
    double width = fallbackNotchWidth;
    model_.setHasNotch(false);
    model_.setNotchWidth(width);
    model_.setNotchHeight(barHeight);
    model_.setExpandedWidth(std::max(width + 8, 380.0));
    model_.setExpandedHeight(recomputeExpandedHeight(460));
    applyFrame(isExpanded_, false);
    geometryChanged();
}

// 70 plus 28 for each line, with one extra line when rows are left out, at least 100 and never
// above `cap`. Three rows give 154; one row gives 98, raised to 100; 14 lines give 462, cut to 460
// under a cap of 460.
double NotchController::recomputeExpandedHeight(double cap) const {
    auto visible = NotchStatus::visibleRows(model_.rows(), NotchStatus::maxVisibleRows);
    int lines = int(visible.shown.size()) + (visible.more > 0 ? 1 : 0);
    return std::min(std::max(70.0 + 28.0 * lines, 100.0), cap);
}

QRectF NotchController::collapsedPanelFrame() const {
    QRectF screen = screenFrame();
    if (screen.isNull()) return panelFrame();
    NotchHover::Rect up{screen.x(), 0, screen.width(), screen.height()};
    return toDown(NotchHover::collapsedRect(up, model_.notchWidth(), model_.notchHeight()), screen);
}

QRectF NotchController::expandedPanelFrame() const {
    QRectF screen = screenFrame();
    if (screen.isNull()) return panelFrame();
    NotchHover::Rect up{screen.x(), 0, screen.width(), screen.height()};
    return toDown(NotchHover::expandedRect(up, model_.expandedWidth(), model_.expandedHeight()), screen);
}

QRectF NotchController::panelFrame() const { return QRectF(panel_->geometry()); }

bool NotchController::x11Composites() {
    // Wayland desktops always composite; other platforms draw no desktop beneath.
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb")) return true;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) return true;
    // A compositing manager owns the selection _NET_WM_CM_S<screen> (here the default screen).
    static const char name[] = "_NET_WM_CM_S0";
    // The 1 asks for the atom only if it exists: when no client has made it, nobody can own the
    // selection, and the reply holds XCB_ATOM_NONE.
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, uint16_t(std::strlen(name)), name), nullptr);
    if (!atom) return false;
    const xcb_atom_t selection = atom->atom;
    std::free(atom);
    if (selection == XCB_ATOM_NONE) return false;
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    const bool owned = owner && owner->owner != XCB_NONE;
    std::free(owner);
    return owned;
}

void NotchController::setFrame(const QRectF& frame) {
    // The frame is set first, because the mask in applyBackdrop() and the rectangles in
    // geometryChanged() are computed from the panel's size. Fractions are rounded outwards, so the
    // panel is never smaller than the frame asked for.
    panel_->setGeometry(frame.toAlignedRect());
    applyBackdrop();
    geometryChanged();
}

void NotchController::applyBackdrop() {
    if (!desktopComposites || desktopComposites()) {
        panel_->setColor(Qt::transparent);
        // An empty region removes a mask set while the desktop did not composite.
        panel_->setMask(QRegion());
        return;
    }
    // Opaque, in the theme's panel colour where the shape is clear, and no larger than the shape.
    panel_->setColor(theme_ ? themeColor(theme_->theme().palette.panel) : QColor(28, 28, 32));
    const QRectF area(QPointF(0, 0), QSizeF(panel_->size()));
    panel_->setMask(QRegion(NotchShape::path(area, 11, 22).toFillPolygon().toPolygon()));
}

void NotchController::applyFrame(bool expanded, bool animated) {
    // The frame chosen now replaces a collapse that is still waiting.
    pendingCollapse_.stop();
    if (expanded) setFrame(expandedPanelFrame());
    else if (animated) pendingCollapse_.start();  // the shape animates closed inside the open panel first
    else setFrame(collapsedPanelFrame());
}

void NotchController::update(const std::vector<WorkspaceSpace>& spaces) {
    model_.setSummary(NotchStatus::summary(spaces));
    model_.setRows(NotchStatus::rows(spaces));
    // The height is counted from the rows, so it follows setRows(); an open panel takes it at
    // once.
    model_.setExpandedHeight(recomputeExpandedHeight(460));
    if (isExpanded_) setFrame(expandedPanelFrame());
    else if (QRectF collapsed = collapsedPanelFrame(); collapsed != panelFrame()) setFrame(collapsed);
    geometryChanged();
}

void NotchController::geometryChanged() {
    // Both rectangles are relative to the panel, not the screen, to match the x and y that
    // pointerExited() and acceptsClick() compare with them.
    QRectF bounds(0, 0, panel_->width(), panel_->height());
    NotchHover::Rect up{0, 0, bounds.width(), bounds.height()};
    stripRect_ = toDown(NotchHover::collapsedRect(up, model_.notchWidth(), model_.notchHeight()), bounds);
    expandedRect_ = toDown(NotchHover::expandedRect(up, model_.expandedWidth(), model_.expandedHeight()), bounds);
}

void NotchController::onSetExpanded(bool expanded) {
    isExpanded_ = expanded;
    model_.setExpanded(expanded);
    applyFrame(expanded, true);
    if (expanded) {
        startPointerPoll();
    } else {
        pointerPoll_.stop();
        pointerOutsideTicks_ = 0;
    }
    Q_EMIT expandedChanged();
}

void NotchController::setContainerExpanded(bool expanded) {
    // Hover, the poll and a click on a row can ask for the state already held; a repeat must not
    // restart the timers or emit expandedChanged() again.
    if (containerExpanded_ == expanded) return;
    containerExpanded_ = expanded;
    onSetExpanded(expanded);
}

void NotchController::startPointerPoll() {
    pointerOutsideTicks_ = 0;
    pointerPoll_.start();
}

void NotchController::pollPointer() {
    if (!isExpanded_) {
        pointerPoll_.stop();
        pointerOutsideTicks_ = 0;
        return;
    }
    QRectF screen = screenFrame();
    // The position is asked for rather than taken from events: pointerExited() ignores an exit at
    // a point inside expandedRect_, so the panel would otherwise stay open if no later event came.
    QPointF p = pointerPosition();
    NotchHover::Point up{p.x(), screen.y() + screen.height() - p.y()};
    if (!NotchHover::pointerLeftExpanded(up, toUp(expandedPanelFrame(), screen), 6)) {
        pointerOutsideTicks_ = 0;
        return;
    }
    // Two ticks in a row must find the pointer outside. Outside, inside, outside counts 1, 0, 1
    // and keeps the panel open.
    if (++pointerOutsideTicks_ < 2) return;
    setContainerExpanded(false);
}

void NotchController::pointerEntered() {
    if (!containerExpanded_) setContainerExpanded(true);
}

void NotchController::pointerExited(double x, double y) {
    if (expandedRect_.contains(QPointF(x, y))) return;  // from the strip down into the panel
    if (containerExpanded_) setContainerExpanded(false);
}

bool NotchController::acceptsClick(double x, double y) const {
    return containerExpanded_ && expandedRect_.contains(QPointF(x, y));
}

void NotchController::rowActivated(const std::string& paneID) {
    // The application is brought forward before the jump is sent; the panel then closes without
    // waiting for the pointer to leave.
    if (activateApplication) activateApplication();
    Q_EMIT AppCommands::shared().jumpToPane(QString::fromStdString(paneID));
    if (containerExpanded_) setContainerExpanded(false);
}

void NotchController::showOrHide() {
    if (overlayEnabled()) panel_->show();
    else panel_->hide();
}

void NotchController::overlayPreferenceChanged() { showOrHide(); }

void NotchController::screenParametersChanged() {
    // Placed first, so a panel shown here already has its new frame.
    reposition();
    if (overlayEnabled()) panel_->show();
}

}  // namespace kestrune
