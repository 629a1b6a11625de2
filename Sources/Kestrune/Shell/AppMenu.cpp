/*
 * Holds the menu as one static table and derives the rest from it: key sequences, the chords the
 * menu occupies, and the entries QML shows. A chosen item goes either to a delegate slot found by
 * name or up the focus chain to the first object with a matching method. Keys pass through two
 * steps: linuxKeys moves chords the desktop holds, then effectiveKeys blanks those a key binding
 * takes. AppMenuModel caches that result per revision, which rises when the key bindings change.
 */
#include "Shell/AppMenu.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQuickItem>
#include <QVariantMap>

#include "DesignSystem/ThemeModel.h"
#include "Platform/KeyEventStroke.h"

namespace kestrune::AppMenu {

namespace {
// The command modifier is Super on Linux, so no terminal control key is taken from the shell.
constexpr auto cmd = Qt::MetaModifier;
const Qt::KeyboardModifiers shiftCmd = Qt::ShiftModifier | Qt::MetaModifier;
const Qt::KeyboardModifiers optCmd = Qt::AltModifier | Qt::MetaModifier;
// Settings take Ctrl+comma, as elsewhere on Linux: no terminal control key, so the shell loses nothing.
constexpr auto ctrl = Qt::ControlModifier;
// The clipboard commands, all four alike, take the form a Linux terminal gives them: GNOME holds
// Super+V and Super+A, and Ctrl+C, Ctrl+V are the shell's.
const Qt::KeyboardModifiers ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;

Item separator() { return Item{}; }

// Turns an action into the name of the method to invoke: "openSettings:" becomes "openSettings".
QByteArray methodName(const QString& action) {
    auto name = action.toLatin1();
    if (name.endsWith(':')) name.chop(1);
    return name;
}
}  // namespace

// Built on the first call and kept, so references to its items stay valid. An item that targets
// the delegate needs a slot there named as its action without the colon and callable without
// arguments; the match is made by name at run time, so the compiler does not notice a misspelled
// one.
const std::vector<Menu>& layout() {
    static const std::vector<Menu> menus = {
        {"",
         {
             {"Settings...", ",", ctrl, "openSettings:", true, cmd},
             {"Check for Updates…", "", {}, "checkForUpdates:", true},
             separator(),
             {"New Task...", "n", cmd, "newTask:", true},
             {"Launch…", "k", cmd, "openPalette:", true},
             {"Jump to Blocked Agent", "j", shiftCmd, "jumpToBlocked:", true},
             {"Toggle Sidebar", "\\", cmd, "toggleSidebar:", true},
             {"Toggle Right Sidebar", "\\", optCmd, "toggleRightSidebar:", true},
             // Alt+Super+W closes a pane (a key binding); F as in flows.
             {"Workflows", "f", optCmd, "openWorkflows:", true},
             separator(),
             {"Quit Kestrune", "q", cmd, "terminate:", false},
             {"Quit and Stop All Agents", "q", optCmd, "quitAndStopAllAgents:", true},
         }},
        {"Edit",
         {
             {"Undo", "z", cmd, "undo:", false},
             {"Redo", "z", shiftCmd, "redo:", false},
             separator(),
             {"Cut", "x", ctrlShift, "cut:", false},
             {"Copy", "c", ctrlShift, "copy:", false},
             {"Paste", "v", ctrlShift, "paste:", false},
             {"Select All", "a", ctrlShift, "selectAll:", false},
         }},
        {"Help",
         {
             {"Welcome to Kestrune", "", {}, "openOnboarding:", true},
             {"What's New", "", {}, "openWhatsNew:", true},
         }},
    };
    return menus;
}

// Returns whether something took the action. With nothing focused the walk is skipped, and only
// "terminate:" still has an effect.
bool sendToFocusChain(const QString& action) {
    const QByteArray method = methodName(action);
    const QByteArray signature = method + "()";
    QObject* focus = QGuiApplication::focusObject();
    // Up the visual parents of a focused Qt Quick item, then up its owners.
    for (QObject* o = focus; o;) {
        // The lookup needs the full signature, such as "cut()", while invoking takes the bare
        // name. The first object that has the method ends the walk, even if the call itself fails.
        if (o->metaObject()->indexOfMethod(signature.constData()) >= 0)
            return QMetaObject::invokeMethod(o, method.constData());
        // The visual parent is preferred because it can differ from the QObject owner. An item
        // without one continues through its owner, so objects that are not items are reached too.
        if (auto* item = qobject_cast<QQuickItem*>(o); item && item->parentItem()) o = item->parentItem();
        else o = o->parent();
    }
    // Tested after the walk, so an object in the focus chain with its own terminate() takes
    // precedence over quitting.
    if (action == "terminate:") {
        QCoreApplication::quit();
        return true;
    }
    return false;
}

namespace {
// The item's key as the app answers to it on Linux: a chord the desktop takes first moves
// (Super+N is Ctrl+Shift+N).
QKeySequence linuxKeys(const Item& item, Qt::KeyboardModifiers modifiers) {
    // Parses the key's text, "n" as "N", into a key code. The text must not be empty, since the
    // first element is read without a check; both callers test for that.
    const Qt::Key key = Qt::Key(QKeySequence(item.key.toUpper())[0].key());
    if (auto stroke = keyBindingStroke(key, modifiers, item.key); stroke && stroke->heldByDesktop())
        modifiers = qtModifiers(stroke->linuxChord().modifiers);
    return QKeySequence(QKeyCombination(modifiers, key));
}
}  // namespace

QKeySequence keySequence(const Item& item) {
    if (item.key.isEmpty()) return {};
    return linuxKeys(item, item.modifiers);
}

// Settings is the one item in the layout with second modifiers: Ctrl+comma is its main key and
// Super+comma this one, moved in the same way if the desktop holds it.
QKeySequence alternateKeySequence(const Item& item) {
    if (item.key.isEmpty() || item.alsoModifiers == Qt::NoModifier) return {};
    return linuxKeys(item, item.alsoModifiers);
}

bool keyTakenByBinding(const Item& item, const QKeySequence& keys, const KeyBindingPreferences& bindings) {
    // Empty keys are ruled out first, which spares resolving the bindings.
    return !keys.isEmpty() && keyTakenByBinding(item, keys, bindings.resolvedShortcuts());
}

bool keyTakenByBinding(const Item& item, const QKeySequence& keys,
                       const std::vector<std::pair<KeyBindingAction, KeyBindingShortcut>>& resolved) {
    if (keys.isEmpty()) return false;
    auto stroke = keyBindingStroke(keys[0].key(), keys[0].keyboardModifiers(), item.key);
    if (!stroke) return false;
    for (const auto& [action, shortcut] : resolved) {
        // The same command under both names keeps the menu's key.
        if (action == KeyBindingAction::focusNextBlocked && item.action == QLatin1String("jumpToBlocked:")) continue;
        // Both sides are compared as Linux chords, as the item's keys have already been moved off
        // those the desktop holds. Only the first stroke counts: a menu key equal to it would fire
        // before the rest of a longer binding could be typed.
        if (!shortcut.strokes.empty() && shortcut.strokes.front().linuxChord() == *stroke) return true;
    }
    return false;
}

// Lists the keys as the layout gives them, without regard to bindings that may have taken some. An
// item with two keys appears twice under the same title.
std::vector<std::pair<std::string, KeyBindingShortcut>> chords() {
    std::vector<std::pair<std::string, KeyBindingShortcut>> out;
    for (const auto& menu : layout())
        for (const auto& item : menu.items)
            for (const QKeySequence& keys : {keySequence(item), alternateKeySequence(item)}) {
                if (keys.isEmpty()) continue;
                if (auto stroke = keyBindingStroke(keys[0].key(), keys[0].keyboardModifiers(), item.key)) {
                    // Strips both three plain dots and the single ellipsis character: "New
                    // Task..." becomes "New Task" and "Launch…" becomes "Launch".
                    QString title = item.title;
                    while (title.endsWith('.') || title.endsWith(QChar(0x2026))) title.chop(1);
                    out.emplace_back(title.toStdString(), KeyBindingShortcut{{*stroke}});
                }
            }
    return out;
}

void trigger(const Item& item, QObject* delegate) {
    if (!item.targetsDelegate) {
        // The result is ignored, so an editing command that nothing in the focus chain understands
        // does nothing.
        sendToFocusChain(item.action);
    } else if (delegate) {
        QMetaObject::invokeMethod(delegate, methodName(item.action).constData());
    }
}

}  // namespace kestrune::AppMenu

namespace kestrune {

AppMenuModel::AppMenuModel(QObject* delegate, ThemeModel* theme, QObject* parent)
    : QObject(parent), delegate_(delegate), theme_(theme) {
    if (theme)
        connect(theme, &ThemeModel::changed, this, [this](ThemeModel::Property p) {
            // Other preference changes leave the keys alone. The revision is raised before the
            // signal, so whoever reads the keys in response finds the cache out of date and gets
            // new ones.
            if (p != ThemeModel::Property::keyBindings) return;
            ++revision_;
            Q_EMIT keysChanged();
        });
}

QKeySequence AppMenuModel::effectiveKeys(const QString& action, bool alternate) const {
    // The cached revision starts unset, so the first call always fills the table. The theme
    // pointer is compared as well: once the theme is destroyed the QPointer reads null, and the
    // keys are worked out again without bindings.
    if (keysRevision_ != revision_ || keysTheme_ != theme_.data()) {
        keys_.clear();
        std::vector<std::pair<KeyBindingAction, KeyBindingShortcut>> resolved;
        // Resolved once for the whole table, as resolving parses every binding.
        if (theme_) resolved = theme_->keyBindings().resolvedShortcuts();
        // The first item of an action holds its keys.
        for (const auto& menu : AppMenu::layout())
            for (const auto& item : menu.items) {
                if (item.title.isEmpty() || keys_.contains(item.action)) continue;
                auto kept = [&](const QKeySequence& keys) {
                    // Each key is judged by itself, so an item can lose its main key to a binding
                    // and keep its second one. Without a theme nothing is given up.
                    return theme_ && AppMenu::keyTakenByBinding(item, keys, resolved) ? QKeySequence() : keys;
                };
                keys_.insert(item.action, {kept(AppMenu::keySequence(item)), kept(AppMenu::alternateKeySequence(item))});
            }
        keysRevision_ = revision_;
        keysTheme_ = theme_.data();
    }
    auto found = keys_.constFind(action);
    // An action that is not in the menu has no keys, which the callers turn into empty text.
    if (found == keys_.constEnd()) return {};
    return alternate ? found->alternate : found->main;
}

// The unnamed number is the revision. It is not read here; a QML expression that passes it is
// evaluated again when keysChanged is emitted.
QString AppMenuModel::alternateShortcutOf(const QString& action, int) const {
    return effectiveKeys(action, true).toString(QKeySequence::PortableText);
}

QString AppMenuModel::shortcutOf(const QString& action, int) const {
    return effectiveKeys(action).toString(QKeySequence::PortableText);
}

QString AppMenuModel::shortcutTextOf(const QString& action, int) const {
    return platformShortcutText(effectiveKeys(action));
}

QVariantList AppMenuModel::menus() const {
    QVariantList out;
    for (const auto& menu : AppMenu::layout()) {
        QVariantList items;
        for (const auto& item : menu.items) {
            // A separator has an empty action, which the table does not hold, so its shortcut
            // fields come out empty.
            const QKeySequence keys = effectiveKeys(item.action);
            // hasKey and hasAlternateKey describe the layout, not the current bindings: an item
            // whose key was taken has hasKey true and an empty shortcut. As menus is a constant
            // property, later key changes are read through shortcutOf and its siblings.
            items.append(QVariantMap{
                {"title", item.title},
                {"action", item.action},
                {"targetsDelegate", item.targetsDelegate},
                {"hasKey", !item.key.isEmpty()},
                {"hasAlternateKey", !AppMenu::alternateKeySequence(item).isEmpty()},
                {"shortcut", keys.toString(QKeySequence::PortableText)},
                {"shortcutText", platformShortcutText(keys)},
            });
        }
        // Linux shows no application-named menu by itself; the untitled one gets the name.
        out.append(QVariantMap{{"title", menu.title.isEmpty() ? QStringLiteral("Kestrune") : menu.title}, {"items", items}});
    }
    return out;
}

// Runs the first titled item with this action and ignores an unknown one. If the delegate has been
// destroyed its QPointer passes null, and an item that targets it does nothing.
void AppMenuModel::trigger(const QString& action) {
    for (const auto& menu : AppMenu::layout())
        for (const auto& item : menu.items)
            if (!item.title.isEmpty() && item.action == action) {
                AppMenu::trigger(item, delegate_);
                return;
            }
}

}  // namespace kestrune
