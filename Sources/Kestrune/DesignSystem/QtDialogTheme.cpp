#include "DesignSystem/QtDialogTheme.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include "DesignSystem/ThemeRendering.h"
#include "DesignSystem/ThemeSingleton.h"

namespace kestrune {

QtDialogTheme::QtDialogTheme(QObject* parent) : QObject(parent) {}

void QtDialogTheme::setDialog(QObject* dialog) {
    if (dialog_ == dialog) return;
    disconnect(visibleConnection_);
    dialog_ = dialog;
    // The dialog's parts are made when it first opens, and live in its window's overlay.
    if (dialog_) visibleConnection_ = connect(dialog_, SIGNAL(visibleChanged()), this, SLOT(update()));
    if (!themeConnection_)
        if (QQmlEngine* engine = qmlEngine(this))
            themeConnection_ = connect(ThemeSingleton::of(*engine), &ThemeSingleton::themeChanged, this, &QtDialogTheme::update);
    update();
    Q_EMIT dialogChanged();
}

void QtDialogTheme::update() {
    // After this turn of the event loop: the window's palette follows the theme in it too.
    QTimer::singleShot(0, this, [this] {
        QQmlEngine* engine = qmlEngine(this);
        if (!dialog_ || !engine || !dialog_->property("visible").toBool()) return;
        auto* window = qobject_cast<QQuickWindow*>(dialog_->property("parentWindow").value<QWindow*>());
        if (!window) return;
        const KestruneTheme& theme = ThemeSingleton::of(*engine)->theme();
        apply(window->contentItem(), opaqueThemeColor(theme, themeColor(theme.palette.surface)));
    });
}

void QtDialogTheme::apply(QQuickItem* root, const QColor& base) {
    if (!root) return;
    if (root->inherits("QQuickFolderBreadcrumbBar")) {
        if (auto* ground = root->property("background").value<QQuickItem*>()) ground->setProperty("color", base);
        return;
    }
    for (QQuickItem* child : root->childItems()) apply(child, base);
}

}  // namespace kestrune
