#include "SelfTests/MenuSelfTest.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <cstdio>

#include "Shell/AppMenu.h"
#include "Shell/KestruneApp.h"

namespace kestrune::MenuSelfTest {

namespace {
int32_t fail(const QString& why) {
    std::fprintf(stderr, "menu self-test failed: %s\n", why.toUtf8().constData());
    return 1;
}
}  // namespace

int32_t check(QMenuBar* bar) {
    if (!bar) return fail("no main menu installed");
    QMenu* edit = nullptr;
    for (auto* a : bar->actions())
        if (a->menu() && a->menu()->title() == "Edit") {
            edit = a->menu();
            break;
        }
    if (!edit) return fail("no Edit menu — ⌘C/⌘V dead app-wide");
    struct Row {
        const char* title;
        Qt::Key key;
        const char* selector;
    } rows[] = {{"Cut", Qt::Key_X, "cut:"}, {"Copy", Qt::Key_C, "copy:"}, {"Paste", Qt::Key_V, "paste:"},
                {"Select All", Qt::Key_A, "selectAll:"}};
    for (const auto& row : rows) {
        QAction* item = nullptr;
        for (auto* a : edit->actions())
            if (a->text() == row.title) {
                item = a;
                break;
            }
        if (!item) return fail(QString("Edit menu missing ") + row.title);
        auto seq = item->shortcut();
        bool keyOK = seq.count() == 1 && seq[0].key() == row.key &&
                     (seq[0].keyboardModifiers() == Qt::NoModifier || seq[0].keyboardModifiers() == Qt::MetaModifier);
        if (!keyOK) return fail(QString(row.title) + " key equivalent wrong: " + seq.toString());
        bool wired = item->property(AppMenu::actionProperty).toString() == row.selector &&
                     !item->property(AppMenu::targetProperty).isValid();
        if (!wired) return fail(QString(row.title) + " not wired to first-responder " + row.selector);
    }
    std::printf("menu self-test passed\n");
    std::fflush(stdout);
    return 0;
}

int32_t run() {
    int argc = 1;
    static char name[] = "Kestrune";
    static char* argv[] = {name, nullptr};
    if (!qApp) new QApplication(argc, argv);
    KestruneApp::installMenu();
    return check(KestruneApp::mainMenu());
}

}  // namespace kestrune::MenuSelfTest
