// Labels that fit: the main window at its smallest size and at a large one, every label's text
// against the width its item was given.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <cstdlib>
#include <set>

#include "ShellTestApp.h"
#include "Shell/KestruneApp.h"
#include "Support/UserDefaults.h"

namespace kestrune {
namespace {

// Labels that may end in an ellipsis when their row is short: names the user chose (workspaces,
// tabs, panes, branches) and the details after them.
const std::set<QString> kMayElide = {
    "PaneHeaderTitle", "PaneHeaderSubtitle", "SpaceRowName", "TabPillTitle", "BranchChipText", "WorkspaceBarPath",
};

bool insideElidable(const QQuickItem* item) {
    for (const QQuickItem* p = item; p; p = p->parentItem())
        if (kMayElide.count(p->objectName())) return true;
    return false;
}

bool shown(const QQuickItem* item) {
    for (const QQuickItem* p = item; p; p = p->parentItem())
        if (!p->isVisible() || p->opacity() <= 0.01) return false;
    return true;
}

// Where a label sits, for the failure message: its object name or its nearest named parent's.
QString where(const QQuickItem* item) {
    for (const QQuickItem* p = item; p; p = p->parentItem())
        if (!p->objectName().isEmpty()) return p->objectName();
    return QStringLiteral("?");
}

void collectCuts(QQuickItem* item, QStringList& cuts) {
    if (!shown(item)) return;
    if (QLatin1String(item->metaObject()->className()).startsWith(QLatin1String("QQuickText")) &&
        item->property("elide").isValid() && !item->property("text").toString().trimmed().isEmpty()) {
        const QString text = item->property("text").toString();
        const bool wraps = item->property("wrapMode").toInt() != 0;
        const qreal natural = item->implicitWidth();
        const bool elided = item->property("truncated").toBool();
        // A label without eliding that its layout made narrower than its text runs into whatever
        // is beside it.
        const bool squeezed = !wraps && item->property("elide").toInt() == 3 /* ElideNone */ && item->width() > 0 &&
                              natural > item->width() + 1;
        if ((elided && !insideElidable(item)) || squeezed)
            cuts << QStringLiteral("%1 \"%2\": %3 of %4").arg(where(item), text).arg(item->width()).arg(natural);
    }
    for (QQuickItem* child : item->childItems()) collectCuts(child, cuts);
}

QStringList cutLabels(QQuickWindow* w) {
    QStringList cuts;
    collectCuts(w->contentItem(), cuts);
    return cuts;
}

void showAt(QQuickWindow* w, QSize size) {
    w->resize(size);
    QTest::qWait(300);
    if (const char* dir = std::getenv("KESTRUNE_SCREENSHOTS"))
        w->grabWindow().save(QStringLiteral("%1/fit-%2x%3.png").arg(dir).arg(size.width()).arg(size.height()));
}

TEST(LabelFit, NoLabelIsCutAtTheSmallestOrALargeWindow) {
    testing::shellApp();
    KestruneApp::installMenu();
    KestruneApp::openMainWindow(WorkspaceState::preview(), false);
    QQuickWindow* w = KestruneApp::window();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    for (QSize size : {QSize(w->minimumWidth(), w->minimumHeight()), QSize(1920, 1200)}) {
        showAt(w, size);
        EXPECT_EQ(w->size(), size);
        const QStringList cuts = cutLabels(w);
        EXPECT_TRUE(cuts.isEmpty()) << size.width() << "x" << size.height() << ":\n"
                                    << cuts.join(QLatin1Char('\n')).toStdString();
    }
    w->close();
    UserDefaults::standard().remove("KestruneMainWindow.frame");
}

TEST(LabelFit, MenuTitlesAndTheirKeysNeverOverlap) {
    testing::shellApp();
    KestruneApp::installMenu();
    KestruneApp::openMainWindow(WorkspaceState::preview(), false);
    QQuickWindow* w = KestruneApp::window();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    QObject* bar = KestruneApp::mainMenu();
    ASSERT_NE(bar, nullptr);
    int checked = 0;
    for (QObject* menu : bar->findChildren<QObject*>(QStringLiteral("AppMenu"))) {
        QMetaObject::invokeMethod(menu, "open");
        QTest::qWait(50);
        for (QQuickItem* item : bar->findChildren<QQuickItem*>(QStringLiteral("AppMenuItem"))) {
            if (!shown(item)) continue;
            auto* row = item->property("contentItem").value<QQuickItem*>();
            ASSERT_NE(row, nullptr);
            const QString title = item->property("text").toString();
            // The row lays out the title and the key text side by side: it must have room for both.
            EXPECT_LE(row->implicitWidth(), row->width() + 1) << title.toStdString();
            ++checked;
        }
        QMetaObject::invokeMethod(menu, "close");
        QTest::qWait(20);
    }
    EXPECT_GT(checked, 10);
    w->close();
}

}  // namespace
}  // namespace kestrune
