// Labels that fit: the main window at its smallest size and at a large one, every label's text
// against the width its item was given.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <cstdlib>
#include <set>

#include "ShellTestApp.h"
#include "Platform/AppCommands.h"
#include "Shell/KestruneApp.h"
#include "TestSupport.h"
#include "Support/UserDefaults.h"

namespace kestrune {
namespace {

// Labels that may end in an ellipsis when their row is short: names the user chose (workspaces,
// tabs, panes, branches), and the top bar's workspace name over the collapsed sidebar, which
// has only 36 points.
const std::set<QString> kMayElide = {
    "PaneTitle", "SpaceRowName", "TabPillTitle", "BranchChipText", "WorkspaceBarPath", "UnifiedBarWorkspaceName",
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

// Scrolled content may lie outside its view; everything else must be seen whole.
bool insideScroller(const QQuickItem* item) {
    for (const QQuickItem* p = item->parentItem(); p; p = p->parentItem())
        for (const QMetaObject* m = p->metaObject(); m; m = m->superClass())
            if (qstrcmp(m->className(), "QQuickFlickable") == 0) return true;
    return false;
}

// The scene's part an item can show: the window, narrowed by each clipping ancestor.
QRectF visibleArea(const QQuickItem* item) {
    QRectF area(QPointF(0, 0), QSizeF(item->window()->size()));
    for (const QQuickItem* p = item->parentItem(); p; p = p->parentItem())
        if (p->clip()) area &= p->mapRectToScene(QRectF(0, 0, p->width(), p->height()));
    return area;
}

// Where the label's glyphs fall along the line, in scene coordinates.
std::pair<qreal, qreal> drawnSpan(const QQuickItem* item, qreal natural, bool elided) {
    const qreal shown = elided ? item->width() : natural;
    qreal x = 0;
    switch (item->property("horizontalAlignment").toInt()) {
        case Qt::AlignRight: x = item->width() - shown; break;
        case Qt::AlignHCenter: x = (item->width() - shown) / 2; break;
        default: break;
    }
    const QRectF r = item->mapRectToScene(QRectF(x, 0, shown, item->height()));
    return {r.left(), r.right()};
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
        if ((elided && !insideElidable(item)) || squeezed) {
            cuts << QStringLiteral("%1 \"%2\": %3 of %4").arg(where(item), text).arg(item->width()).arg(natural);
        } else if (!wraps && !insideScroller(item)) {
            // Past the window's edge or a clipping parent's: cut off as surely as by an ellipsis.
            const QRectF area = visibleArea(item);
            const auto [left, right] = drawnSpan(item, natural, elided);
            if (!area.isEmpty() && (left < area.left() - 1 || right > area.right() + 1))
                cuts << QStringLiteral("%1 \"%2\": drawn %3..%4, shown %5..%6")
                            .arg(where(item), text)
                            .arg(left).arg(right).arg(area.left()).arg(area.right());
        }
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
    static int shots = 0;
    if (const char* dir = std::getenv("KESTRUNE_SCREENSHOTS"))
        w->grabWindow().save(QStringLiteral("%1/fit-%2-%3x%4.png").arg(dir).arg(++shots).arg(size.width()).arg(size.height()));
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

// A tab of panes as a user has it: agents in a worktree (with their Changes buttons), a shell
// and the worktree's diff; then the sidebar collapsed.
TEST(LabelFit, PaneHeadersAndTheCollapsedSidebarKeepTheirLabels) {
    testing::shellApp();
    const auto repo = testing::makeTempDir("fit-repo");
    for (const char* command : {"git init -q -b main", "git -c user.email=a@b -c user.name=a commit -q --allow-empty -m start"})
        ASSERT_EQ(std::system(("cd '" + repo.string() + "' && " + command).c_str()), 0);
    WorkspaceState state = WorkspaceState::preview();
    const std::string worktree = repo.string();
    const std::string claude = state.addAgentPane(AgentPane::Kind::claude, false, worktree, std::string("atlas"), std::nullopt);
    state.addAgentPane(AgentPane::Kind::codex, false, worktree, std::string("atlas"), std::nullopt);
    state.addTerminalPane(std::nullopt, std::string("atlas"));
    state.addDiffPane(worktree, claude);
    KestruneApp::installMenu();
    KestruneApp::openMainWindow(state, false);
    QQuickWindow* w = KestruneApp::window();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    for (bool collapsed : {false, true}) {
        if (collapsed) Q_EMIT AppCommands::shared().toggleSidebar();
        for (QSize size : {QSize(w->minimumWidth(), w->minimumHeight()), QSize(1920, 1200)}) {
            showAt(w, size);
            const QStringList cuts = cutLabels(w);
            EXPECT_TRUE(cuts.isEmpty()) << size.width() << "x" << size.height() << (collapsed ? " collapsed" : "") << ":\n"
                                        << cuts.join(QLatin1Char('\n')).toStdString();
        }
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
