#include "Shell/AppMenu.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QWidget>

namespace kestrune::AppMenu {

namespace {
// The command modifier is Super on Linux, so no terminal control key is taken from the shell.
constexpr auto cmd = Qt::MetaModifier;
const Qt::KeyboardModifiers shiftCmd = Qt::ShiftModifier | Qt::MetaModifier;
const Qt::KeyboardModifiers optCmd = Qt::AltModifier | Qt::MetaModifier;

Item separator() { return Item{}; }

QByteArray methodName(const QString& action) {
    auto name = action.toLatin1();
    if (name.endsWith(':')) name.chop(1);
    return name;
}
}  // namespace

const std::vector<Menu>& layout() {
    static const std::vector<Menu> menus = {
        {"",
         {
             {"Settings...", ",", cmd, "openSettings:", true},
             {"Check for Updates…", "", {}, "checkForUpdates:", true},
             separator(),
             {"New Task...", "n", cmd, "newTask:", true},
             {"Launch…", "k", cmd, "openPalette:", true},
             {"Jump to Blocked Agent", "j", shiftCmd, "jumpToBlocked:", true},
             {"Toggle Sidebar", "\\", cmd, "toggleSidebar:", true},
             {"Toggle Right Sidebar", "\\", optCmd, "toggleRightSidebar:", true},
             {"Workflows", "w", optCmd, "openWorkflows:", true},
             separator(),
             {"Quit Dranvel", "q", cmd, "terminate:", false},
             {"Quit and Stop All Agents", "q", optCmd, "quitAndStopAllAgents:", true},
         }},
        {"Edit",
         {
             {"Undo", "z", cmd, "undo:", false},
             {"Redo", "z", shiftCmd, "redo:", false},
             separator(),
             {"Cut", "x", cmd, "cut:", false},
             {"Copy", "c", cmd, "copy:", false},
             {"Paste", "v", cmd, "paste:", false},
             {"Select All", "a", cmd, "selectAll:", false},
         }},
        {"Help",
         {
             {"Welcome to Dranvel", "", {}, "openOnboarding:", true},
             {"What's New", "", {}, "openWhatsNew:", true},
         }},
    };
    return menus;
}

bool sendToFocusChain(const QString& action) {
    auto name = methodName(action) + "()";
    for (QObject* o = QApplication::focusWidget(); o; o = o->parent()) {
        if (o->metaObject()->indexOfMethod(name.constData()) >= 0)
            return QMetaObject::invokeMethod(o, methodName(action).constData());
    }
    if (action == "terminate:") {
        QCoreApplication::quit();
        return true;
    }
    return false;
}

QMenuBar* build(QObject* delegate) {
    auto* bar = new QMenuBar;
    QPointer<QObject> target(delegate);
    for (const auto& menu : layout()) {
        // Linux shows no application-named menu by itself; give the untitled one the name.
        auto* m = new QMenu(menu.title.isEmpty() ? QStringLiteral("Dranvel") : menu.title, bar);
        for (const auto& item : menu.items) {
            if (item.title.isEmpty()) {
                m->addSeparator();
                continue;
            }
            auto* a = m->addAction(item.title);
            a->setProperty(actionProperty, item.action);
            if (item.targetsDelegate) a->setProperty(targetProperty, QVariant::fromValue<QObject*>(delegate));
            if (!item.key.isEmpty()) {
                QKeySequence seq(QKeyCombination(item.modifiers, Qt::Key(QKeySequence(item.key.toUpper())[0].key())));
                a->setShortcut(seq);
                a->setShortcutContext(Qt::ApplicationShortcut);
            }
            QString action = item.action;
            bool toDelegate = item.targetsDelegate;
            QObject::connect(a, &QAction::triggered, bar, [target, action, toDelegate] {
                if (!toDelegate) {
                    sendToFocusChain(action);
                } else if (target) {
                    QMetaObject::invokeMethod(target, methodName(action).constData());
                }
            });
        }
        bar->addMenu(m);
    }
    return bar;
}

}  // namespace kestrune::AppMenu
