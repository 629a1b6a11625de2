#include "Platform/ToolTipRule.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include "Support/Log.h"

namespace kestrune::platform {

namespace {

QQmlEngine* engineOf(QQuickWindow& window) {
    if (QQmlEngine* engine = qmlEngine(&window)) return engine;
    for (QQuickItem* item : window.contentItem()->childItems())
        if (QQmlEngine* engine = qmlEngine(item)) return engine;
    return nullptr;
}

// The engine's one tooltip, which every attached ToolTip shows; asked of QML, where it is public.
QObject* sharedToolTip(QQmlEngine& engine) {
    static const char* probeName = "KestruneToolTipProbe";
    auto* probe = engine.findChild<QObject*>(probeName, Qt::FindDirectChildrenOnly);
    if (!probe) {
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport QtQuick.Controls\nItem { readonly property QtObject tip: ToolTip.toolTip }", QUrl());
        probe = component.create();
        if (!probe) {
            log::error("ToolTipRule", "cannot reach the shared tooltip: " + component.errorString().toStdString());
            return nullptr;
        }
        probe->setObjectName(probeName);
        probe->setParent(&engine);
    }
    return probe->property("tip").value<QObject*>();
}

bool isLoneModifier(int key) {
    return (key >= Qt::Key_Shift && key <= Qt::Key_ScrollLock) || key == Qt::Key_Super_L || key == Qt::Key_Super_R ||
           key == Qt::Key_AltGr || key == Qt::Key_Hyper_L || key == Qt::Key_Hyper_R;
}

void hideToolTipOf(QQuickWindow& window) {
    QQmlEngine* engine = engineOf(window);
    QObject* tip = engine ? sharedToolTip(*engine) : nullptr;
    if (!tip) return;
    // Only this window's: the engine's tooltip may be shown for another of its windows.
    auto* over = tip->property("parent").value<QQuickItem*>();
    if (!over || over->window() != &window) return;
    // Closing also drops a tooltip still waiting out its delay.
    QMetaObject::invokeMethod(tip, "close");
}

// On the application, not the window: while a popup is open, Qt Quick's overlay filters the
// window's presses and takes them before any later filter of the window sees them.
class ToolTipRule : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        bool acts = false;
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::TouchBegin:
        case QEvent::WindowDeactivate:
            acts = true;
            break;
        case QEvent::KeyPress:
            acts = !isLoneModifier(static_cast<QKeyEvent*>(event)->key());
            break;
        default:
            break;
        }
        if (acts)
            if (auto* window = qobject_cast<QQuickWindow*>(watched)) hideToolTipOf(*window);
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

void boundToolTips() {
    static ToolTipRule* rule = [] {
        auto* r = new ToolTipRule;
        r->setParent(qApp);
        qApp->installEventFilter(r);
        return r;
    }();
    (void)rule;
}

}  // namespace kestrune::platform
