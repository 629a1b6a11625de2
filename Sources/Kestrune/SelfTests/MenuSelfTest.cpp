/*
 * Installs the menu, opens the main window on preview state, then inspects the live QML objects
 * through their properties. For each of four editing commands the Edit menu must hold an item with
 * the right title, shortcut and command, and the bar must own a separate application-wide shortcut
 * that sends the same command. Both are needed for a pass, since the item's shortcut text and the
 * bound key are different objects.
 */
#include "SelfTests/MenuSelfTest.h"

#include <QGuiApplication>
#include <QKeySequence>
#include <QQmlListReference>
#include <cstdio>

#include "Shell/KestruneApp.h"

namespace kestrune::MenuSelfTest {

namespace {
int32_t fail(const QString& why) {
    std::fprintf(stderr, "menu self-test failed: %s\n", why.toUtf8().constData());
    return 1;
}

// Copies a QML list property into a vector; a missing or non-list property gives an empty one,
// which callers then report as a missing menu or item.
std::vector<QObject*> list(QObject* object, const char* property) {
    std::vector<QObject*> out;
    QQmlListReference ref(object, property);
    for (qsizetype i = 0; ref.isValid() && i < ref.count(); ++i) out.push_back(ref.at(i));
    return out;
}
}  // namespace

// Stops at the first fault. `bar` may be null, which counts as a failure.
int32_t check(QObject* bar) {
    if (!bar) return fail("no main menu installed");
    QObject* edit = nullptr;
    for (auto* m : list(bar, "menus"))
        if (m->property("title").toString() == "Edit") {
            edit = m;
            break;
        }
    if (!edit) return fail("no Edit menu — Ctrl+C/Ctrl+V dead app-wide");
    // A menu makes its items when it first opens.
    QMetaObject::invokeMethod(edit, "fill");
    // The Linux form of their Command keys: Ctrl+Shift+letter, as a terminal's copy and paste
    // (GNOME holds Super+V and Super+A).
    const Qt::KeyboardModifiers ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
    struct Row {
        const char* title;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* selector;
    } rows[] = {{"Cut", Qt::Key_X, ctrlShift, "cut:"},
                {"Copy", Qt::Key_C, ctrlShift, "copy:"},
                {"Paste", Qt::Key_V, ctrlShift, "paste:"},
                {"Select All", Qt::Key_A, ctrlShift, "selectAll:"}};
    for (const auto& row : rows) {
        QObject* item = nullptr;
        // Titles must match exactly, so a changed or translated label fails as a missing item.
        for (auto* o : list(edit, "contentData"))
            if (o->property("text").toString() == row.title) {
                item = o;
                break;
            }
        if (!item) return fail(QString("Edit menu missing ") + row.title);
        const QString shortcut = item->property("shortcut").toString();
        QKeySequence seq(shortcut, QKeySequence::PortableText);
        // One chord and no more: "Ctrl+Shift+X" parses to a count of 1, an empty or unreadable
        // shortcut doesn't match, and an extra modifier fails the equality.
        bool keyOK = seq.count() == 1 && seq[0].key() == row.key && seq[0].keyboardModifiers() == row.modifiers;
        if (!keyOK) return fail(QString(row.title) + " key equivalent wrong: " + seq.toString());
        // The key itself: an application-wide shortcut sending the same action.
        bool bound = false;
        // The bar's children are searched for an object with the same command but no `text`
        // property, which tells a shortcut from a menu item. Sequences are compared after parsing,
        // so spelling differences don't matter, and the context must be application-wide for the
        // key to work in every window.
        for (auto* child : bar->children())
            if (child->property("command").toString() == row.selector && !child->property("text").isValid() &&
                QKeySequence(child->property("sequence").toString(), QKeySequence::PortableText) == seq &&
                child->property("context").toInt() == Qt::ApplicationShortcut)
                bound = true;
        if (!bound) return fail(QString(row.title) + " key equivalent not bound: " + seq.toString());
        // The command must go to whatever has the focus, so an item marked as aimed at the
        // delegate fails even with the right command name.
        bool wired = item->property("command").toString() == row.selector && !item->property("targetsDelegate").toBool();
        if (!wired) return fail(QString(row.title) + " not wired to first-responder " + row.selector);
    }
    std::printf("menu self-test passed\n");
    std::fflush(stdout);
    return 0;
}

// The menu is installed before the window opens, and `check` runs last on whatever bar the app
// then reports.
int32_t run() {
    KestruneApp::installMenu();
    KestruneApp::openMainWindow(WorkspaceState::preview(), false);
    return check(KestruneApp::mainMenu());
}

}  // namespace kestrune::MenuSelfTest
