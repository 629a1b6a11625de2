#pragma once
// The application's main menu. Every item records the action it sends and whether it goes to the
// application delegate or down the focus chain (the focused widget and its parents), so the
// standard editing commands reach whatever text view has focus.
#include <QKeySequence>
#include <QString>
#include <vector>

class QAction;
class QMenuBar;
class QObject;

namespace kestrune::AppMenu {

struct Item {
    QString title;  // empty: a separator
    QString key;    // empty: no key equivalent
    Qt::KeyboardModifiers modifiers;
    QString action;  // "cut:", "openSettings:", ...
    bool targetsDelegate = false;
};

struct Menu {
    QString title;  // empty: the application menu
    std::vector<Item> items;
};

const std::vector<Menu>& layout();

// Names of the properties each QAction carries.
inline constexpr const char* actionProperty = "kestruneAction";
inline constexpr const char* targetProperty = "kestruneTarget";

// Builds the menu bar; delegate-targeted items invoke the slot of the action's name on `delegate`.
QMenuBar* build(QObject* delegate);
// Sends an action down the focus chain; "terminate:" ends at the application, which quits.
bool sendToFocusChain(const QString& action);

}  // namespace kestrune::AppMenu
