#pragma once
// The application's main menu. Every item records the action it sends and whether it goes to the
// application delegate or down the focus chain (the focused item and its parents), so the
// standard editing commands reach whatever text field has focus.
#include <QHash>
#include <QKeySequence>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <optional>
#include <utility>
#include <vector>

#include "Themes/KeyBindingPreferences.h"

namespace kestrune {
class ThemeModel;
}

namespace kestrune::AppMenu {

struct Item {
    QString title;  // empty: a separator
    QString key;    // empty: no key equivalent
    Qt::KeyboardModifiers modifiers;  // as the Parts give them; keySequence() is the Linux chord
    QString action;  // "cut:", "openSettings:", ...
    bool targetsDelegate = false;
    // The same key with these modifiers works too, unshown; none: no second key.
    Qt::KeyboardModifiers alsoModifiers = {};
};

struct Menu {
    QString title;  // empty: the application menu
    std::vector<Item> items;
};

const std::vector<Menu>& layout();

// Sends an action to the delegate (an item that targets it) or down the focus chain.
void trigger(const Item& item, QObject* delegate);
// Sends an action down the focus chain (the focused item and its parents);
// "terminate:" ends at the application, which quits.
bool sendToFocusChain(const QString& action);
// The item's key equivalent as the app answers to it on Linux; empty when it has none.
QKeySequence keySequence(const Item& item);
// Its unshown second key; empty when it has none.
QKeySequence alternateKeySequence(const Item& item);
// Every item's keys as strokes, with the item's title (no trailing dots): the chords the menu holds.
std::vector<std::pair<std::string, KeyBindingShortcut>> chords();
// Whether a key binding of another action takes the key (or starts a chord with it). Menu keys go
// first, so such an item gives its key up and the binding, which the user can change, works.
bool keyTakenByBinding(const Item& item, const QKeySequence& keys, const KeyBindingPreferences& bindings);
// The same against bindings already resolved (resolving them parses every binding).
bool keyTakenByBinding(const Item& item, const QKeySequence& keys,
                       const std::vector<std::pair<KeyBindingAction, KeyBindingShortcut>>& resolved);
inline bool keyTakenByBinding(const Item& item, const KeyBindingPreferences& bindings) {
    return keyTakenByBinding(item, keySequence(item), bindings);
}

}  // namespace kestrune::AppMenu

namespace kestrune {

// The menu as the main window's Qt Quick menu bar reads it: one entry per menu with its items
// (title, action, whether it targets the delegate, its key equivalent as portable and as shown
// text; a separator has no title). Triggering an item runs it as the menu would.
class AppMenuModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the application's menu is made by the application")
    Q_PROPERTY(QVariantList menus READ menus CONSTANT)
    // Changes when the key bindings do, so the items' keys are read again.
    Q_PROPERTY(int revision READ revision NOTIFY keysChanged)
public:
    // With a preferences model, items give up keys its key bindings take.
    explicit AppMenuModel(QObject* delegate, ThemeModel* theme = nullptr, QObject* parent = nullptr);
    QVariantList menus() const;
    int revision() const { return revision_; }
    // The key equivalent of an action's item, portable and as shown; empty without one.
    Q_INVOKABLE QString shortcutOf(const QString& action, int revision = 0) const;
    Q_INVOKABLE QString shortcutTextOf(const QString& action, int revision = 0) const;
    // The item's unshown second key, portable; empty without one.
    Q_INVOKABLE QString alternateShortcutOf(const QString& action, int revision = 0) const;
    Q_INVOKABLE void trigger(const QString& action);

Q_SIGNALS:
    void keysChanged();

private:
    QKeySequence effectiveKeys(const QString& action, bool alternate = false) const;

    QPointer<QObject> delegate_;
    QPointer<ThemeModel> theme_;
    int revision_ = 0;
    // Every item's keys under the key bindings of one revision, worked out when first asked: the
    // menu bar asks for each item's keys as it is made.
    struct Keys {
        QKeySequence main, alternate;
    };
    mutable std::optional<int> keysRevision_;
    mutable const ThemeModel* keysTheme_ = nullptr;
    mutable QHash<QString, Keys> keys_;
};

}  // namespace kestrune
