// What a real X server shows after each layout change a user makes equals a full repaint of the
// same window. The window runs on the xcb platform against an Xvfb of the test's own, with the
// scene graph the app picks at start-up (software, or OpenGL where KESTRUNE_SCENE_UNDER_TEST says
// "opengl"); the screen is read back from the X server, the reference is the same scene drawn
// from scratch by a renderer of its own.
#include <gtest/gtest.h>

#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QQuickView>
#include <QSGRendererInterface>
#include <QScreen>
#include <QTest>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include "../DesignSystem/AppFixture.h"
#include "../MainWindow/ShowContent.h"
#include "../MainWindow/SidebarTestSupport.h"
#include "../PaneArea/PaneAreaTestSupport.h"
#include "../Shell/QuickTestItems.h"
#include "DesignSystem/ThemeModel.h"
#include "MainWindow/WindowModel.h"
#include "Panes/PaneHostStore.h"
#include "Panes/PaneTerminalView.h"
#include "Panes/TerminalHost.h"
#include "Platform/SceneBackend.h"
#include "Shell/KestruneApp.h"
#include "Support/UserDefaults.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using namespace sidebartest;

// An Xvfb on a display it picks itself, for the life of the test program.
class XServer {
public:
    static XServer& shared() {
        static XServer server;
        return server;
    }
    bool running() const { return pid_ > 0 && !display_.empty(); }
    const std::string& display() const { return display_; }
    const std::string& failure() const { return failure_; }

    ~XServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }

private:
    XServer() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            failure_ = "no pipe";
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            // Test programs end without running static destructors: the server goes with them.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() == 1) ::_exit(0);
            ::dup2(fds[1], 3);
            int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) {
                ::dup2(null, 1);
                ::dup2(null, 2);
            }
            ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", nullptr);
            ::_exit(127);
        }
        ::close(fds[1]);
        if (pid_ < 0) {
            failure_ = "fork failed";
            ::close(fds[0]);
            return;
        }
        // Xvfb writes the display number once it accepts clients.
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (::poll(&p, 1, 10000) > 0) {
            char c;
            if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        ::close(fds[0]);
        if (number.empty()) {
            failure_ = "Xvfb did not start";
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
            return;
        }
        display_ = ":" + number;
    }

    pid_t pid_ = -1;
    std::string display_;
    std::string failure_;
};

bool openGLUnderTest() {
    const char* scene = std::getenv("KESTRUNE_SCENE_UNDER_TEST");
    return scene && std::string(scene) == "opengl";
}

// The application on the X server, with the start-up's choice of scene graph.
bool startOnX() {
    static const bool started = [] {
        XServer& x = XServer::shared();
        if (!x.running()) return false;
        ::setenv("DISPLAY", x.display().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        if (openGLUnderTest()) {
            ::unsetenv("QT_QUICK_BACKEND");
            ::setenv("QSG_RHI_BACKEND", "opengl", 1);
        }
        testing::shellApp();
        platform::applySceneBackend();
        return true;
    }();
    return started;
}

// How many pixels differ by more than 8% in any channel.
int differingPixels(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return a.width() * a.height();
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    int n = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col)
            if (std::abs(qRed(p[col]) - qRed(q[col])) > 20 || std::abs(qGreen(p[col]) - qGreen(q[col])) > 20 ||
                std::abs(qBlue(p[col]) - qBlue(q[col])) > 20)
                ++n;
    }
    return n;
}

class ScreenRepaintTest : public testing::LocalDaemonTest {
protected:
    void SetUp() override {
        if (!startOnX()) GTEST_SKIP() << "no X server: " << XServer::shared().failure();
        LocalDaemonTest::SetUp();
        ::setenv("SHELL", "/bin/sh", 1);
        UserDefaults::standard().remove("workspace-state");
    }

    // Two workspaces; the first has a tab of two shells and one of a single shell.
    static WorkspaceState state() {
        using K = AgentPane::Kind;
        return stateOf({space("atlas", {tab("one", {pane("A1", K::terminal, S::idle, "left"), pane("A2", K::terminal, S::idle, "right")}),
                                        tab("two", {pane("B1", K::terminal, S::idle, "solo")})}),
                        space("harbor", {tab("main", {pane("C1", K::terminal, S::idle, "harbor")})})});
    }

    void show() {
        window_ = std::make_unique<WindowModel>(theme_, state(), true, false);
        view_ = testing::showContent(*window_, {1100, 700});
        // An opaque ground under the content, as the app's window has: translucent views then
        // blend over the same colour on the X server as in the reference.
        QQmlComponent ground(view_->engine());
        ground.setData("import QtQuick\nRectangle { anchors.fill: parent; z: -1; color: \"#f4f3ef\" }", QUrl());
        auto* groundItem = qobject_cast<QQuickItem*>(ground.create());
        ASSERT_NE(groundItem, nullptr) << ground.errorString().toStdString();
        groundItem->setParent(view_.get());
        groundItem->setParentItem(view_->contentItem());
        view_->setPosition(0, 0);
        frames_ = 0;
        QObject::connect(view_.get(), &QQuickWindow::frameSwapped, view_.get(), [this] { ++frames_; }, Qt::QueuedConnection);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
        ASSERT_EQ(view_->rendererInterface()->graphicsApi(),
                  openGLUnderTest() ? QSGRendererInterface::OpenGL : QSGRendererInterface::Software);
        printInShownTerminals();
        settle();
    }

    // Every shown shell prints a line of its own, so each terminal has text to misplace.
    void printInShownTerminals() {
        for (const auto& id : window_->shownPaneIDs()) {
            auto* host = window_->hosts().existingHost(QString::fromStdString(id));
            ASSERT_NE(host, nullptr) << id;
            ASSERT_TRUE(waitForStatus(*host, TerminalHost::Status::running())) << id;
            const std::string mark = "mark" + std::to_string(++marks_);
            host->sendText("echo " + mark + "-$((6*7))", true);
            // The output and the shell's prompt after it, all drawn: on a busy machine the prompt
            // can come well after the output.
            ASSERT_TRUE(testing::pumpUntil([&] {
                const std::string shown = host->readScreen(20), output = mark + "-42";
                const size_t at = shown.find(output);
                return at != std::string::npos && shown.find_first_not_of(" \n", at + output.size()) != std::string::npos;
            })) << host->readScreen(20);
            ASSERT_TRUE(testing::pumpUntil([&] { return host->terminalView()->paintSettled(); })) << id;
        }
    }

    // Until no frame has come for a while: animations over, terminals painted.
    void settle() {
        QElapsedTimer total;
        total.start();
        int seen = -1;
        QElapsedTimer quiet;
        quiet.start();
        while (total.elapsed() < 4000) {
            testing::spin(20);
            if (frames_ != seen) {
                seen = frames_;
                quiet.restart();
            } else if (quiet.elapsed() > 300) {
                return;
            }
        }
    }

    // What the X server shows in the window.
    QImage screen() const { return screenOf(*view_); }
    static QImage screenOf(QQuickWindow& w) { return w.screen()->grabWindow(w.winId()).toImage(); }

    // The same scene drawn anew by a renderer of its own, over the window's colour.
    QImage fullRepaint() const { return fullRepaintOf(*view_); }
    static QImage fullRepaintOf(QQuickWindow& view) {
        QSharedPointer<QQuickItemGrabResult> grab = view.contentItem()->grabToImage();
        if (!grab) return {};
        bool ready = false;
        QObject::connect(grab.data(), &QQuickItemGrabResult::ready, [&] { ready = true; });
        testing::pumpUntil([&] { return ready; }, 5s);
        QImage out(view.size() * view.devicePixelRatio(), QImage::Format_RGB32);
        out.fill(view.color());
        QPainter painter(&out);
        painter.drawImage(QPoint(0, 0), grab->image());
        return out;
    }

    void expectScreenIsAFullRepaint(const std::string& step, QQuickWindow* window = nullptr) {
        if (!window) window = view_.get();
        settle();
        const QImage shown = screenOf(*window);
        const QImage reference = fullRepaintOf(*window);
        ASSERT_FALSE(shown.isNull());
        ASSERT_FALSE(reference.isNull());
        const int differ = differingPixels(shown, reference);
        if (differ > kTolerance) {
            const auto dir = testing::scratchRoot();
            shown.save(QString::fromStdString((dir / (step + "-screen.png")).string()));
            reference.save(QString::fromStdString((dir / (step + "-repaint.png")).string()));
            if (const char* keep = std::getenv("KESTRUNE_SCREENSHOTS")) {
                shown.save(QString(keep) + "/" + QString::fromStdString(step) + "-screen.png");
                reference.save(QString(keep) + "/" + QString::fromStdString(step) + "-repaint.png");
            }
        }
        EXPECT_LE(differ, kTolerance) << "after " << step << ", " << differ << " pixels differ from a full repaint";
    }

    QQuickItem* item(const QString& name) const {
        for (auto* found : testing::findAll(view_->rootObject(), [&](QQuickItem* i) { return i->objectName() == name && i->isVisible(); }))
            return found;
        return nullptr;
    }
    QQuickItem* inPane(const std::string& paneID, const QString& name) const {
        auto* terminal = window_->hosts().existingHost(QString::fromStdString(paneID))->terminalView();
        QQuickItem* pane = terminal;
        while (pane && pane->objectName() != "AgentPaneView") pane = pane->parentItem();
        if (!pane) return nullptr;
        for (auto* found : testing::findAll(pane, [&](QQuickItem* i) { return i->objectName() == name && i->isVisible(); }))
            return found;
        return nullptr;
    }
    void click(QQuickItem* target) {
        ASSERT_NE(target, nullptr);
        const QPoint at = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
        QTest::mouseMove(view_.get(), at);
        testing::spin(150);  // hover-only controls fade in
        QTest::mouseClick(view_.get(), Qt::LeftButton, Qt::NoModifier, at);
        // Off the control, so no tooltip comes up between two pictures.
        QTest::mouseMove(view_.get(), QPoint(view_->width() - 4, view_->height() - 4));
    }
    QQuickItem* spaceRow(const QString& name) const {
        for (auto* row : testing::findAll(view_->rootObject(), [](QQuickItem* i) { return i->objectName() == "SpaceRow" && i->isVisible(); }))
            for (auto* label : testing::findAll(row, [](QQuickItem* i) { return i->objectName() == "SpaceRowName"; }))
                if (label->property("text").toString() == name) return row;
        return nullptr;
    }

    // The Xvfb screen is read back exactly; a few pixels of slack for a caret mid-blink.
    static constexpr int kTolerance = 200;
    ThemeModel theme_{ThemeModel::Values{}, false};
    std::unique_ptr<WindowModel> window_;
    std::unique_ptr<QQuickView> view_;
    int frames_ = 0;
    int marks_ = 0;
};

TEST_F(ScreenRepaintTest, EveryLayoutChangeShowsWhatAFullRepaintShows) {
    show();
    expectScreenIsAFullRepaint("start");

    click(inPane("A1", "Split-vertical"));
    ASSERT_TRUE(testing::pumpUntil([&] { return window_->shownPaneIDs().size() == 3; }));
    printInShownTerminals();
    expectScreenIsAFullRepaint("split");

    // Closing the new pane gives the first its rows back.
    std::string added;
    for (const auto& id : window_->shownPaneIDs())
        if (id != "A1" && id != "A2") added = id;
    click(inPane(added, "ClosePaneButton"));
    ASSERT_TRUE(testing::pumpUntil([&] { return window_->shownPaneIDs() == std::vector<std::string>{"A1", "A2"}; }));
    expectScreenIsAFullRepaint("close");

    view_->resize(900, 560);
    ASSERT_TRUE(testing::pumpUntil([&] { return view_->width() == 900 && view_->rootObject()->width() == 900; }));
    expectScreenIsAFullRepaint("resize");
    view_->resize(1150, 720);
    ASSERT_TRUE(testing::pumpUntil([&] { return view_->rootObject()->width() == 1150; }));
    expectScreenIsAFullRepaint("resize-larger");

    click(item("SidebarCollapseButton"));
    ASSERT_TRUE(testing::pumpUntil([&] { return item("WorkspaceBarCollapsed") != nullptr; }));
    expectScreenIsAFullRepaint("sidebar-collapse");
    click(item("SidebarCollapseButton"));
    ASSERT_TRUE(testing::pumpUntil([&] { return item("WorkspaceBarCollapsed") == nullptr; }));
    expectScreenIsAFullRepaint("sidebar-expand");

    click(item("TabHitTarget_two"));
    ASSERT_TRUE(testing::pumpUntil([&] { return window_->shownPaneIDs() == std::vector<std::string>{"B1"}; }));
    printInShownTerminals();
    expectScreenIsAFullRepaint("tab-two");
    click(item("TabHitTarget_one"));
    ASSERT_TRUE(testing::pumpUntil([&] { return window_->shownPaneIDs().size() == 2; }));
    expectScreenIsAFullRepaint("tab-one");

    click(spaceRow("harbor"));
    ASSERT_TRUE(testing::pumpUntil([&] { return window_->shownPaneIDs() == std::vector<std::string>{"C1"}; }));
    printInShownTerminals();
    expectScreenIsAFullRepaint("workspace-harbor");
    click(spaceRow("atlas"));
    ASSERT_TRUE(testing::pumpUntil([&] { return window_->shownPaneIDs().size() == 2; }));
    expectScreenIsAFullRepaint("workspace-atlas");
}

// Eased open and shut from its button in the top bar, the right sidebar leaves on screen what a
// full repaint shows, beside the panes' terminals.
TEST_F(ScreenRepaintTest, TheRightSidebarToggledShowsWhatAFullRepaintShows) {
    testing::ScratchDefaults defaults;
    UserDefaults::standard().setString("Kestrune.rightSidebarTab", "skills");
    show();
    QQuickItem* slot = testing::findItem(view_->rootObject(), "RightSidebarSlot");
    ASSERT_NE(slot, nullptr);
    for (bool open : {true, false, true}) {
        const std::string step = open ? "right-sidebar-open" : "right-sidebar-closed";
        click(item("ToggleRightSidebarButton"));
        ASSERT_TRUE(testing::pumpUntil([&] { return window_->rightSidebarCollapsed() == !open; })) << step;
        ASSERT_TRUE(testing::pumpUntil([&] { return !slot->property("animating").toBool(); })) << step;
        EXPECT_EQ(slot->width() > 0, open) << step;
        expectScreenIsAFullRepaint(step);
    }
}

// The app's main window resized by another client, as a window manager does: the new size reaches
// the window only from the X server's notice of it.
void configureFromOutside(const std::string& display, QWindow& window, QSize size) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(c), 0);
    const uint32_t values[] = {uint32_t(size.width()), uint32_t(size.height())};
    xcb_configure_window(c, xcb_window_t(window.winId()), XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
    // A round trip: the server has done the request before the connection goes.
    free(xcb_get_geometry_reply(c, xcb_get_geometry(c, xcb_window_t(window.winId())), nullptr));
    xcb_disconnect(c);
}

std::string xSize(const std::string& display, QWindow& window) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, xcb_window_t(window.winId())), nullptr);
    std::string out = g ? std::to_string(g->width) + "x" + std::to_string(g->height) : "nothing";
    free(g);
    xcb_disconnect(c);
    return out;
}

// Grown in both directions at once and back, again and again, the main window keeps the right
// sidebar at its right edge with the panes ending where it begins, and shows what a full repaint
// shows; at its narrowest, the sidebar gives way and the panes reach the edge.
TEST_F(ScreenRepaintTest, GrownBothWaysTheRightSidebarStaysBesideThePanes) {
    testing::ScratchDefaults defaults;
    UserDefaults::standard().setString("Kestrune.rightSidebarTab", "skills");
    UserDefaults::standard().setBool("Kestrune.rightSidebarCollapsed", false);
    KestruneApp::openMainWindow(state(), false);
    QQuickWindow* w = KestruneApp::window();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    w->setFramePosition(QPoint(0, 0));
    ASSERT_TRUE(testing::pumpUntil([&] { return w->framePosition() == QPoint(0, 0); }));
    frames_ = 0;
    QObject::connect(w, &QQuickWindow::frameSwapped, w, [this] { ++frames_; }, Qt::QueuedConnection);
    QQuickItem* root = testing::findItem(w->contentItem(), "ContentView");
    QQuickItem* panes = testing::findItem(root, "MainPanelView");
    QQuickItem* handle = testing::findItem(root, "SidebarResizeHandle");
    QQuickItem* sidebar = testing::findItem(root, "RightSidebarView");
    ASSERT_TRUE(root && panes && handle && sidebar);
    auto frame = [](QQuickItem* item) { return item->isVisible() ? QRectF(item->mapToScene(QPointF(0, 0)), item->size()) : QRectF(); };
    // Its narrowest is the least the window takes, where the sidebar gives way.
    const int narrow = int(w->minimumWidth());
    ASSERT_LT(narrow, 240 + 329 + 360);
    const QSize sizes[] = {{1280, 820}, {narrow, 820}, {1920, 1080}, {narrow, 820}, {1600, 1000}, {narrow, 820},
                           {1920, 1080}, {narrow, 820}, {1600, 1000}, {1280, 820}};
    int i = 0;
    for (const QSize& size : sizes) {
        const std::string step = "grown-" + std::to_string(i++) + "-" + std::to_string(size.width());
        configureFromOutside(XServer::shared().display(), *w, size);
        ASSERT_TRUE(testing::pumpUntil([&] { return w->size() == size && root->width() == size.width(); }))
            << step << ": the window is " << w->width() << "x" << w->height() << ", its content " << root->width() << ", X says " << xSize(XServer::shared().display(), *w);
        settle();
        const QRectF area = frame(panes), right = frame(sidebar);
        if (size.width() == narrow) {
            EXPECT_TRUE(right.isEmpty()) << step;
            EXPECT_EQ(area.right(), size.width()) << step;
        } else {
            EXPECT_EQ(right.right(), size.width()) << step;
            EXPECT_EQ(right.width(), 320) << step;
            EXPECT_EQ(frame(handle).right(), right.left()) << step;
            EXPECT_EQ(area.right(), frame(handle).left()) << step;
            expectScreenIsAFullRepaint(step, w);
        }
        for (auto* pane : testing::findAll(root, [](QQuickItem* item) { return item->objectName() == "PaneSlot" && item->isVisible(); }))
            EXPECT_LE(frame(pane).right(), area.right() + 0.5) << step;
    }
    w->close();
}

// A tab shown again has its terminals on screen as soon as its fade-in ends, not seconds later.
TEST_F(ScreenRepaintTest, ATabShownAgainHasItsTerminalsOnScreenOnceItsFadeEnds) {
    show();
    click(item("TabHitTarget_two"));
    ASSERT_TRUE(testing::pumpUntil([&] { return window_->shownPaneIDs() == std::vector<std::string>{"B1"}; }));
    printInShownTerminals();
    settle();
    const QImage two = screen();
    click(item("TabHitTarget_one"));
    ASSERT_TRUE(testing::pumpUntil([&] { return window_->shownPaneIDs().size() == 2; }));
    settle();

    QQuickItem* content = item("PaneStack")->parentItem();
    click(item("TabHitTarget_two"));
    ASSERT_TRUE(testing::pumpUntil([&] { return window_->shownPaneIDs() == std::vector<std::string>{"B1"}; }));
    ASSERT_TRUE(testing::pumpUntil([&] { return content->opacity() == 1.0; }, 2s));
    // Two frames' time after the fade's last.
    const int fadeEnd = frames_;
    testing::pumpUntil([&] { return frames_ >= fadeEnd + 2; }, 40ms);
    const QImage early = screen();
    settle();
    const QImage late = screen();
    const int differ = differingPixels(early, late);
    if (const char* keep = std::getenv("KESTRUNE_SCREENSHOTS")) {
        early.save(QString(keep) + "/tab-early.png");
        late.save(QString(keep) + "/tab-late.png");
    }
    EXPECT_LE(differ, kTolerance) << differ << " pixels changed after the fade-in ended";
    EXPECT_LE(differingPixels(early, two), kTolerance) << "the tab looks other than when it was left";
}

// Narrowed and widened by resizes the X server makes, with the memory graph's page on screen in
// the right sidebar, the window shows what one opened at that width shows: the panel in its column
// at the right edge, nothing of it left where it stood while the window was narrow.
TEST_F(ScreenRepaintTest, AfterANarrowWindowTheRightSidebarShowsAsInAFreshWindow) {
    // The sidebar's stored choice stays this test's.
    testing::ScratchDefaults defaults;
    const WorkspaceState empty = stateOf({space("atlas", {tab("one", {})})});
    // Until no frame has come for a while, with the graph's page loaded and drawn.
    auto settled = [](QQuickView& view) {
        QQuickItem* graph = nullptr;
        auto* content = view.rootObject();
        EXPECT_TRUE(testing::pumpUntil([&] {
            for (auto* found : testing::findAll(content, [](QQuickItem* i) { return i->objectName() == "MemoryGraphView" && i->isVisible(); }))
                graph = found;
            auto* model = graph ? graph->property("model").value<QObject*>() : nullptr;
            return model && model->property("loadCount").toInt() > 0 && !model->property("isLoading").toBool();
        }, 30s));
        int frames = 0;
        auto counter = QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [&] { ++frames; }, Qt::QueuedConnection);
        QElapsedTimer quiet, total;
        quiet.start();
        total.start();
        for (int seen = -1; total.elapsed() < 6000;) {
            testing::spin(20);
            if (frames != seen) seen = frames, quiet.restart();
            else if (quiet.elapsed() > 400) break;
        }
        QObject::disconnect(counter);
        return view.screen()->grabWindow(view.winId()).toImage();
    };
    auto panel = [](QQuickView& view) {
        for (auto* found : testing::findAll(view.rootObject(), [](QQuickItem* i) { return i->objectName() == "RightSidebarView"; }))
            return found->isVisible() ? found->mapRectToScene(QRectF(0, 0, found->width(), found->height())) : QRectF();
        return QRectF();
    };
    WindowModel swept(theme_, empty, false, false);
    swept.setRightSidebarCollapsed(false);
    auto view = testing::showContent(swept, {1100, 700});
    view->setPosition(0, 0);
    settled(*view);
    ASSERT_FALSE(panel(*view).isEmpty());
    // Narrow past the width where the sidebar gives way, then wide again, one configure at a time.
    std::vector<int> widths;
    for (int w = 1100; w >= 600; w -= 50) widths.push_back(w);
    for (int w = 650; w <= 1100; w += 50) widths.push_back(w);
    for (int w : widths) {
        view->resize(w, 700);
        ASSERT_TRUE(testing::pumpUntil([&] { return view->rootObject()->width() == w; })) << w;
        testing::spin(30);
    }
    const QImage after = settled(*view);
    const QRectF afterPanel = panel(*view);
    EXPECT_EQ(afterPanel.right(), 1100);
    EXPECT_EQ(afterPanel.width(), 320);
    view->hide();

    WindowModel fresh(theme_, empty, false, false);
    fresh.setRightSidebarCollapsed(false);
    auto first = testing::showContent(fresh, {1100, 700});
    first->setPosition(0, 0);
    const QImage reference = settled(*first);
    EXPECT_EQ(panel(*first), afterPanel);
    const int differ = differingPixels(after, reference);
    if (const char* keep = std::getenv("KESTRUNE_SCREENSHOTS")) {
        after.save(QString(keep) + "/swept-screen.png");
        reference.save(QString(keep) + "/fresh-screen.png");
    }
    EXPECT_LE(differ, kTolerance) << differ << " pixels differ from a window opened at this width";
}

}  // namespace
}  // namespace kestrune
