/*
 * Tests the notch panel from its controller down to the drawn pixels, then the shape and the agent
 * marks by themselves. Workspace spaces go in through update(), which sets the rows, counts and
 * heights in the model that the view draws. Pointer events open and close the panel, and the
 * fixture supplies the pointer position and the preference, so no real mouse is needed. Closing
 * has two steps: the model collapses at once, while the window keeps its size until the shape has
 * animated. Tests therefore check the model directly but wait for the window.
 */
#include <QGuiApplication>
#include <QPainterPath>
#include <QQuickItem>
#include <QQuickView>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <gtest/gtest.h>

#include "DesignSystem/AgentMark.h"
#include "Panes/NotchController.h"
#include "Panes/NotchShape.h"
#include <QSignalSpy>

#include "Platform/AppCommands.h"
#include "StatusTestSupport.h"
#include "Support/UserDefaults.h"
#include "TestSupport.h"
#include "Workspace/WorkspaceState.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using statustest::app;
using statustest::eventually;
using K = AgentPane::Kind;
using S = AgentPane::Status;

// Fills the selected space with panes that alternate between claude and codex. The first is
// blocked whatever status is passed, so with the default status exactly one agent needs attention
// as soon as there is one at all.
std::vector<WorkspaceSpace> spacesWith(int agents, S status = S::running) {
    WorkspaceState state = WorkspaceState::preview();
    // The preview workspace may bring panes of its own; they are cleared so that the row counts
    // depend on the argument alone.
    for (auto& space : state.spaces)
        for (auto& tab : space.tabs) tab.panes.clear();
    state.selectedSpace()->name = "Atlas";
    for (int i = 0; i < agents; ++i) {
        auto id = state.addAgentPane(i % 2 ? K::codex : K::claude, false, std::nullopt, std::nullopt,
                                     "Agent " + std::to_string(i + 1));
        state.updateAgentPaneStatus(id, i == 0 ? S::blocked : status);
    }
    return state.spaces;
}

// Searches depth first through the visual children, which is where items created by QML delegates
// are found. A null root or a missing name gives null, so callers can poll for an item that does
// not exist yet.
QQuickItem* findItem(QQuickItem* root, const QString& name) {
    if (!root) return nullptr;
    if (root->objectName() == name) return root;
    for (auto* child : root->childItems())
        if (auto* found = findItem(child, name)) return found;
    return nullptr;
}

struct Notch {
    std::unique_ptr<NotchController> controller;
    QPointF pointer{5000, 5000};
    bool enabled = true;
    Notch() {
        app();
        controller = std::make_unique<NotchController>(nullptr);
        controller->pointerPosition = [this] { return pointer; };
        controller->overlayEnabled = [this] { return enabled; };
        controller->activateApplication = [] {};
        controller->reposition();
    }
    // The arrow reaches the controller, while the dot reaches the fixture's own pointer and
    // enabled values.
    NotchController* operator->() { return controller.get(); }
    QRectF screen() const { return QGuiApplication::primaryScreen()->geometry(); }
};

TEST(NotchController, SitsCollapsedAtTheTopCentreOfThePrimaryScreen) {
    Notch n;
    QRectF frame = n->panelFrame();
    EXPECT_EQ(frame.width(), 210);
    EXPECT_DOUBLE_EQ(frame.center().x(), n.screen().center().x());
    EXPECT_EQ(frame.top(), n.screen().top());
    EXPECT_FALSE(n->model().hasNotch());
    EXPECT_EQ(n->model().expandedWidth(), 380);
    auto flags = n->panel()->flags();
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(n->panel()->isVisible());
}

TEST(NotchController, WithoutACompositorThePanelIsOpaqueAndCutToItsShape) {
    Notch n;
    // With compositing the window is fully transparent and has no mask, so the drawn shape alone
    // decides what is seen.
    EXPECT_EQ(n->panel()->color().alpha(), 0);
    EXPECT_TRUE(n->panel()->mask().isEmpty());
    // Without compositing, transparency cannot be blended, so the window turns opaque and a mask
    // cuts it to the shape. The change takes effect at the next reposition().
    n->desktopComposites = [] { return false; };
    n->reposition();
    const QSize size = n->panel()->size();
    EXPECT_EQ(n->panel()->color().alpha(), 255);
    const QRegion mask = n->panel()->mask();
    EXPECT_TRUE(mask.contains(QPoint(size.width() / 2, size.height() / 2)));
    // The body is narrower than the shoulders: what lies beside it shows the desktop, not black.
    EXPECT_FALSE(mask.contains(QPoint(0, size.height() - 1)));
    EXPECT_FALSE(mask.contains(QPoint(size.width() - 1, size.height() - 1)));
    // Going back has to undo both the opaque colour and the mask.
    n->desktopComposites = [] { return true; };
    n->reposition();
    EXPECT_EQ(n->panel()->color().alpha(), 0);
    EXPECT_TRUE(n->panel()->mask().isEmpty());
}

TEST(NotchController, ExpandedHeightFollowsTheRows) {
    Notch n;
    // Each entry holds agents, height and hidden count. Six agents still fit as six rows. With
    // seven, the "more" line takes the place of the sixth row: five rows are shown, 7 - 5 = 2 are
    // hidden, and the height stays at 238.
    for (auto [agents, height, more] : std::vector<std::tuple<int, double, int>>{{0, 100, 0}, {6, 238, 0}, {7, 238, 2}}) {
        n->update(spacesWith(agents));
        EXPECT_EQ(n->model().expandedHeight(), height) << agents;
        EXPECT_EQ(n->model().moreCount(), more) << agents;
    }
    EXPECT_EQ(n->model().moreText(), "+2 more");
    EXPECT_EQ(n->model().needsYou(), 1);
    EXPECT_EQ(n->model().shownRows()->rowCount(), 5);
    // The blocked agent comes first in the list, so its label is the one on row 0.
    EXPECT_EQ(n->model().shownRows()->data(n->model().shownRows()->index(0), NotchRowsModel::StatusLabelRole).toString(),
              "needs you");
}

TEST(NotchController, HoverOpensAndLeavingClosesAfterTheShapeAnimates) {
    Notch n;
    n->update(spacesWith(2));
    EXPECT_FALSE(n->acceptsClick(105, 5)) << "the collapsed strip reacts to hovering only";
    n->pointerEntered();
    EXPECT_TRUE(n->isExpanded());
    EXPECT_TRUE(n->model().expanded());
    EXPECT_EQ(n->panelFrame().size(), QSizeF(380, n->model().expandedHeight()));
    EXPECT_TRUE(n->pollRunning());
    EXPECT_TRUE(n->acceptsClick(190, 60));

    // Leaving downwards into the panel keeps it open.
    QRectF open = n->expandedRect();
    n->pointerExited(open.center().x(), open.center().y());
    EXPECT_TRUE(n->isExpanded());

    // Out and back within 0.42 s: never shrunk.
    n->pointerExited(-10, -10);
    // The model collapses at once, but the window's shrinking is only pending and can still be
    // cancelled.
    EXPECT_FALSE(n->model().expanded());
    EXPECT_TRUE(n->collapsePending());
    QTest::qWait(100);
    n->pointerEntered();
    // Together with the 100 ms above, this is 600 ms after the exit and past the 0.42 s delay. A
    // collapse that entering again had not cancelled would have shrunk the window to 210 by now.
    QTest::qWait(500);
    EXPECT_EQ(n->panelFrame().width(), 380);

    n->pointerExited(-10, -10);
    // Left alone, the pending collapse runs, and the pointer poll stops with it.
    ASSERT_TRUE(eventually([&] { return n->panelFrame().width() == 210; }, 2000));
    EXPECT_FALSE(n->pollRunning());
}

TEST(NotchController, ThePointerPollCollapsesOnTheSecondTickOutside) {
    Notch n;
    n->pointerEntered();
    QRectF frame = n->expandedPanelFrame();
    n.pointer = frame.center();
    n->pollPointer();
    // Twenty points lie beyond the margin, so this poll counts as one tick outside, which is not
    // enough to collapse.
    n.pointer = QPointF(frame.right() + 20, frame.bottom() + 20);
    n->pollPointer();
    EXPECT_EQ(n->pointerOutsideTicks(), 1);
    n.pointer = QPointF(frame.right() + 3, frame.center().y());  // within the 6-point margin
    n->pollPointer();
    // Coming back within the margin sets the count to zero, so the two ticks outside must follow
    // each other.
    EXPECT_EQ(n->pointerOutsideTicks(), 0);
    EXPECT_TRUE(n->isExpanded());
    n.pointer = QPointF(frame.left() - 20, frame.bottom() + 50);
    n->pollPointer();
    n->pollPointer();
    EXPECT_FALSE(n->isExpanded());
    EXPECT_FALSE(n->containerExpanded());
}

TEST(NotchController, ARowClickJumpsToThePaneAndCollapses) {
    Notch n;
    auto spaces = spacesWith(1);
    n->update(spaces);
    n->pointerEntered();
    // The spy is connected before the click because the count is read right after it, with no
    // wait.
    QSignalSpy jumps(&AppCommands::shared(), &AppCommands::jumpToPane);
    QString paneID = QString::fromStdString(NotchStatus::rows(spaces).front().paneID);
    n->model().activateRow(paneID);
    ASSERT_EQ(jumps.count(), 1);
    EXPECT_EQ(jumps[0][0].toString(), paneID);
    EXPECT_FALSE(n->isExpanded());
}

TEST(NotchController, ThePreferenceHidesThePanelAndAScreenChangeKeepsItHidden) {
    Notch n;
    n.enabled = false;
    // The first change arrives through the shared signal; the later one calls the controller's
    // method directly. Both must read the preference again.
    Q_EMIT AppCommands::shared().notchOverlayChanged();
    EXPECT_FALSE(n->panel()->isVisible());
    // Laying the panel out again for a new screen must not show it while the preference is off.
    n->screenParametersChanged();
    EXPECT_FALSE(n->panel()->isVisible());
    n.enabled = true;
    n->overlayPreferenceChanged();
    EXPECT_TRUE(n->panel()->isVisible());

    // The stored preference: anything but a Boolean counts as shown.
    NotchController plain(nullptr);
    UserDefaults::standard().set("Kestrune.notchOverlay", Json("no"));
    EXPECT_TRUE(plain.overlayEnabled());
    UserDefaults::standard().setBool("Kestrune.notchOverlay", false);
    EXPECT_FALSE(plain.overlayEnabled());
    // The store is shared, so the key is removed to leave the preference unset for other tests.
    UserDefaults::standard().remove("Kestrune.notchOverlay");
}

TEST(NotchPanelView, DrawsTheOpenPanelWithRowsHeaderAndTheEmptyState) {
    Notch n;
    // With reduced motion the shape takes its final size without animating, so the width can be
    // checked right after the pointer leaves.
    n->model().setReduceMotion(true);
    n->update(spacesWith(7));
    n->pointerEntered();
    auto* root = n->panel()->rootObject();
    ASSERT_TRUE(root);
    ASSERT_TRUE(eventually([&] { return findItem(root, "NotchMoreLine") && findItem(root, "NotchMoreLine")->isVisible(); }));
    QImage shot = n->panel()->grabWindow();
    shot.save(QString::fromStdString((testing::scratchRoot() / "notch-open.png").string()));
    // A path in this environment variable gets a second copy of the picture, for looking at by
    // hand.
    if (const char* out = std::getenv("KESTRUNE_NOTCH_SHOT")) shot.save(out);
    // The open shape is black and as large as the panel.
    EXPECT_EQ(shot.pixelColor(shot.width() / 2, 60).rgb() & 0xffffff, 0u);
    auto* shape = findItem(root, "NotchShape");
    ASSERT_TRUE(shape);
    EXPECT_EQ(shape->width(), 380);
    EXPECT_EQ(shape->height(), 238);
    EXPECT_EQ(shape->property("fillColor").value<QColor>(), QColor(Qt::black));
    int rows = 0;
    // Rows are counted by the prefix of their object name at any depth, so the check does not
    // depend on how the view nests them.
    std::function<void(QQuickItem*)> count = [&](QQuickItem* item) {
        if (item->objectName().startsWith("NotchRow_")) ++rows;
        for (auto* c : item->childItems()) count(c);
    };
    count(root);
    EXPECT_EQ(rows, 5);

    n->update(spacesWith(0));
    // The view may need a moment to swap the rows for the empty state, so its visibility is
    // polled.
    ASSERT_TRUE(eventually([&] { return findItem(root, "NotchAllQuiet")->isVisible(); }));
    EXPECT_EQ(n->panelFrame().height(), 100);

    // Collapsed on a display without a notch the strip is clear: it only catches the pointer.
    n->pointerExited(-10, -10);
    EXPECT_EQ(shape->property("fillColor").value<QColor>().alpha(), 0);
    EXPECT_EQ(shape->width(), 210);
}

TEST(NotchShape, ShouldersAndCornersFitTheRectangle) {
    QPainterPath wide = NotchShape::path(QRectF(0, 0, 380, 200), 11, 22);
    EXPECT_EQ(wide.boundingRect(), QRectF(0, 0, 380, 200)) << "the top edge spans the full width";
    EXPECT_TRUE(wide.contains(QPointF(190, 199)));
    // With a top radius of 11 the body runs from x = 11 to x = 369, so x = 5 lies beside it at mid
    // height.
    EXPECT_FALSE(wide.contains(QPointF(5, 100))) << "the body is 11 narrower on each side";
    // x = 12 is inside the body's width, but one point above the bottom edge the corner of radius
    // 22 has already curved away from it.
    EXPECT_FALSE(wide.contains(QPointF(12, 199))) << "the bottom corner is rounded";
    // Narrower than twice the top radius: t is half the width and b is 0.
    QPainterPath narrow = NotchShape::path(QRectF(0, 0, 16, 40), 11, 22);
    // With t at 8, the body would run from x = 8 to x = 8. It has no width, so even its centre
    // line is outside.
    EXPECT_FALSE(narrow.contains(QPointF(8, 30)));
}

TEST(AgentMark, TintsSymbolsAndLogoPaths) {
    EXPECT_EQ(brandTint(K::codex), QColor(16, 163, 127));
    EXPECT_FALSE(brandTint(K::terminal));
    // The terminal has no brand tint, so the colour passed in is used instead.
    EXPECT_EQ(AgentMark::tint("terminal", Qt::white), QColor(Qt::white));
    AgentMark codex;
    codex.setKind("codex");
    EXPECT_FALSE(codex.hasLogo()) << "codex shows its symbol";
    AgentMark claude;
    claude.setKind("claude");
    EXPECT_TRUE(claude.hasLogo());
    EXPECT_TRUE(svgMarkPath("M0 0 Q 1 1 2 2", QRectF(0, 0, 24, 24)).isEmpty()) << "an unsupported command draws nothing";
    // The target is 48 by 24, so the mark is a square of side 24, shifted right by (48 - 24) / 2 =
    // 12.
    QRectF bounds = svgMarkPath("M0 0H24V24H0Z", QRectF(0, 0, 48, 24)).boundingRect();
    EXPECT_EQ(bounds, QRectF(12, 0, 24, 24)) << "square, as large as the shorter side, centred";
    // Comparing with the glyph of an unknown name shows that grok's symbol has a glyph of its own.
    EXPECT_NE(symbolGlyph(QString::fromStdString(std::string(symbolName(K::grok)))), symbolGlyph("no.such.symbol"));
}

TEST(AgentMark, EveryAgentAndTheShellDrawADifferentMark) {
    app();
    const char* kinds[] = {"opencode", "claude", "codex", "kimi", "hermes", "grok", "terminal"};
    std::vector<QImage> drawn;
    for (const char* kind : kinds) {
        // The mark is painted straight into an image, without a window or scene. Size, colour and
        // format are the same for each kind, so any difference between two images comes from the
        // mark.
        AgentMark mark;
        mark.setKind(kind);
        mark.setSize(QSizeF(16, 16));
        mark.setColor(Qt::white);
        QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        mark.paint(&painter);
        // The painter is ended first, so that none is active on the image while it is compared and
        // copied.
        painter.end();
        QImage blank(16, 16, QImage::Format_ARGB32_Premultiplied);
        blank.fill(Qt::transparent);
        EXPECT_NE(image, blank) << kind << " draws nothing";
        drawn.push_back(image);
    }
    // Starting j after i compares each pair once and never an image with itself: 21 pairs for the
    // seven kinds.
    for (size_t i = 0; i < drawn.size(); ++i)
        for (size_t j = i + 1; j < drawn.size(); ++j) EXPECT_NE(drawn[i], drawn[j]) << kinds[i] << " looks like " << kinds[j];
}

}  // namespace
}  // namespace kestrune
