// The window under the desktop's text scaling, as users set it: Xft.dpi loaded with xrdb into an
// X server of the test's own, however Qt splits it between the window's scale and the dpi (its
// rounding policy), and on a 2× screen. Each desktop is a process of its own (Qt reads the dpi
// once, at start): the test runs this program again under it and reads what it measured.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <functional>

#include "../MainWindow/ShowContent.h"
#include "../Panes/PanesTestSupport.h"
#include "../Shell/QuickTestItems.h"
#include "DesignSystem/ThemeModel.h"
#include "MainWindow/WindowModel.h"
#include "MainWindow/WorkspaceSidebarController.h"
#include "Support/UserDefaults.h"

namespace kestrune {
namespace {
namespace textscale {

QRectF frameOf(QQuickItem* item) {
    if (!item || !item->isVisible()) return {};
    return QRectF(item->mapToScene(QPointF(0, 0)), item->size());
}

std::vector<QQuickItem*> named(QQuickItem* root, const QString& name) {
    std::vector<QQuickItem*> out;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (item->objectName() == name && item->isVisible()) out.push_back(item);
        for (auto* child : item->childItems()) walk(child);
    };
    walk(root);
    return out;
}

QJsonArray rect(const QRectF& r) { return {r.x(), r.y(), r.width(), r.height()}; }

bool drawn(QQuickWindow& window) {
    for (int i = 0; i < 20; ++i) {
        QSignalSpy frame(&window, &QQuickWindow::frameSwapped);
        window.update();
        if (!frame.wait(10000)) return false;
    }
    return true;
}

class DesktopTextScaleTest : public testing::LocalDaemonTest {};

// Run by the test below under each desktop: shows the main window's content at 640 and 1280
// logical pixels, checks that its layout holds, and prints what it measured.
TEST_F(DesktopTextScaleTest, DISABLED_MeasureUnderThisDesktop) {
    ::setenv("SHELL", "/bin/sh", 1);
    UserDefaults::standard().remove("workspace-state");
    UserDefaults::standard().remove(WorkspaceSidebarController::collapsedKey);
    ThemeModel model{ThemeModel::Values{}, false};
    WorkspaceState state = WorkspaceState::preview();
    state.addTab("Row");
    for (int i = 0; i < 2; ++i) state.splitAgentPane(AgentPane::Kind::claude, PaneLayout::horizontal, false, std::nullopt);
    WindowModel window(model, std::move(state), false, false);
    window.setRightSidebarCollapsed(false);
    QJsonObject out;
    for (int width : {640, 1280}) {
        SCOPED_TRACE(width);
        auto shown = testing::showContent(window, {width, 800});
        ASSERT_TRUE(drawn(*shown));
        QQuickItem* root = shown->rootObject();
        QJsonObject m;
        m["ratio"] = shown->effectiveDevicePixelRatio();
        // A workspace row's name: its font, and the room the row gives it.
        QQuickItem* label = testing::findVisibleItem(root, "SpaceRowName");
        ASSERT_NE(label, nullptr);
        m["labelPixels"] = label->property("font").value<QFont>().pixelSize();
        EXPECT_GE(label->height() + 0.5, label->implicitHeight()) << "the row squeezes its name";
        QQuickItem* row = label;
        while (row && row->objectName() != "SpaceRow") row = row->parentItem();
        ASSERT_NE(row, nullptr);
        EXPECT_TRUE(frameOf(row).adjusted(-0.5, -0.5, 0.5, 0.5).contains(frameOf(label))) << "the name is cut";
        // The panes end where the right sidebar begins, or at the window's edge where it gave way.
        const QRectF panes = frameOf(testing::findItem(root, "MainPanelView"));
        const QRectF handle = frameOf(testing::findItem(root, "SidebarResizeHandle"));
        const QRectF right = frameOf(testing::findItem(root, "RightSidebarView"));
        if (right.isEmpty()) {
            EXPECT_DOUBLE_EQ(panes.right(), width);
        } else {
            EXPECT_DOUBLE_EQ(right.right(), width);
            EXPECT_DOUBLE_EQ(handle.right(), right.left());
            EXPECT_DOUBLE_EQ(panes.right(), handle.left());
        }
        m["panes"] = rect(panes);
        m["right"] = rect(right);
        QJsonArray slots;
        for (QQuickItem* slot : named(root, "PaneSlot")) {
            EXPECT_LE(frameOf(slot).right(), panes.right() + 0.5);
            slots.append(rect(frameOf(slot)));
        }
        m["slots"] = slots;
        // Every pane header keeps its controls within its row or in its menu, and its title.
        QJsonArray headers;
        for (QQuickItem* header : named(root, "PaneHeaderRow")) {
            const QRectF r = frameOf(header);
            headers.append(rect(r));
            QQuickItem* menu = testing::findVisibleItem(header, "PaneHeaderMenuButton");
            for (const char* control : {"ClosePaneButton", "StartStopButton"}) {
                if (QQuickItem* button = testing::findVisibleItem(header, control)) {
                    EXPECT_LE(frameOf(button).right(), r.right() - 7.5) << control << " is cut at the header's edge";
                    EXPECT_LE(frameOf(button).height(), r.height() + 0.5) << control << " is taller than its row";
                } else {
                    EXPECT_NE(menu, nullptr) << control << " is neither in the row nor in its menu";
                }
            }
            QQuickItem* title = testing::findVisibleItem(header, "PaneTitle");
            ASSERT_NE(title, nullptr);
            EXPECT_GE(title->height() + 0.5, std::min(title->implicitHeight(), r.height())) << "the title is cut";
        }
        EXPECT_EQ(headers.size(), 2);
        m["headers"] = headers;
        out[QString::number(width)] = m;
    }
    std::printf("MEASURED %s\n", QJsonDocument(out).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

struct Desktop {
    const char* name;
    int dpi;
    const char* rounding;  // QT_SCALE_FACTOR_ROUNDING_POLICY, or none
    const char* scale;     // QT_SCALE_FACTOR, or none
    double deviceRatio;    // the window's scale Qt chooses there
    double textScale;      // how much larger text is there than at 96 dpi, in device pixels
};

// Starts an X server that keeps its resources when its last client goes, and gives its display.
struct XServer {
    QProcess process;
    QString display;
    explicit XServer() {
        QTemporaryDir dir;
        const QString fdFile = dir.path() + "/display";
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        // -displayfd writes the display number once the server listens.
        process.start("/bin/sh", {"-c", "exec Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 2600x1700x24 3>\"$0\"",
                                  fdFile});
        testing::pumpUntil([&] {
            QFile f(fdFile);
            if (!f.open(QIODevice::ReadOnly)) return process.state() == QProcess::NotRunning;
            display = QString::fromUtf8(f.readAll()).trimmed();
            return !display.isEmpty() || process.state() == QProcess::NotRunning;
        }, std::chrono::seconds(30));
        if (!display.isEmpty()) display.prepend(':');
    }
    ~XServer() {
        process.terminate();
        process.waitForFinished(5000);
    }
};

// Loads the resources as a desktop's session does, then runs the measuring test under them.
QJsonObject measureUnder(const XServer& x, const Desktop& d, std::string& failure) {
    QProcess xrdb;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", x.display);
    xrdb.setProcessEnvironment(env);
    xrdb.start("xrdb", {"-nocpp", "-load", "-"});
    xrdb.write(QString("Xft.dpi:\t%1\n").arg(d.dpi).toUtf8());
    xrdb.closeWriteChannel();
    if (!xrdb.waitForFinished(30000) || xrdb.exitCode() != 0) {
        failure = "xrdb failed";
        return {};
    }
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.remove("QT_SCALE_FACTOR");
    env.remove("QT_SCALE_FACTOR_ROUNDING_POLICY");
    if (d.rounding) env.insert("QT_SCALE_FACTOR_ROUNDING_POLICY", d.rounding);
    if (d.scale) env.insert("QT_SCALE_FACTOR", d.scale);
    QProcess child;
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_also_run_disabled_tests", "--gtest_filter=DesktopTextScaleTest.DISABLED_MeasureUnderThisDesktop"});
    testing::pumpUntil([&] { return child.state() == QProcess::NotRunning; }, std::chrono::seconds(200));
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    if (child.exitCode() != 0) failure = out.right(3000).toStdString();
    const qsizetype at = out.indexOf("MEASURED ");
    if (at < 0) return {};
    return QJsonDocument::fromJson(out.mid(at + 9).section('\n', 0, 0).toUtf8()).object();
}

// At 96 and 144 dpi, however Qt rounds the scale, and at 2×: a 13-pixel name is drawn at 13 ×
// the text scale device pixels; the layout holds at 640 and 1280 logical pixels; where text is
// as large in logical pixels as at 96 dpi (Qt scales the whole window), the window lays out in
// logical pixels exactly as at 96 dpi.
TEST(DesktopTextScale, TextFollowsXftDpiAndTheWindowLaysOutAtEveryScale) {
    if (QStandardPaths::findExecutable("Xvfb").isEmpty() || QStandardPaths::findExecutable("xrdb").isEmpty())
        GTEST_SKIP() << "no Xvfb or xrdb (x11-xserver-utils)";
    testing::shellApp();
    const Desktop desktops[] = {
        {"96 dpi", 96, nullptr, nullptr, 1.0, 1.0},
        {"144 dpi, scaled by Qt", 144, nullptr, nullptr, 1.5, 1.5},
        {"144 dpi, Qt's scale rounded down", 144, "Floor", nullptr, 1.0, 1.5},
        {"144 dpi, Qt's scale rounded", 144, "Round", nullptr, 2.0, 1.5},
        {"2x screen", 96, nullptr, "2", 2.0, 2.0},
    };
    XServer x;
    ASSERT_FALSE(x.display.isEmpty()) << "Xvfb did not start";
    std::map<std::string, QJsonObject> measured;
    for (const Desktop& d : desktops) {
        SCOPED_TRACE(d.name);
        std::string failure;
        QJsonObject m = measureUnder(x, d, failure);
        EXPECT_EQ(failure, "");
        ASSERT_FALSE(m.isEmpty());
        for (const char* width : {"640", "1280"}) {
            SCOPED_TRACE(width);
            const QJsonObject at = m[width].toObject();
            EXPECT_DOUBLE_EQ(at["ratio"].toDouble(), d.deviceRatio);
            EXPECT_NEAR(at["labelPixels"].toDouble() * at["ratio"].toDouble(), 13 * d.textScale, 1.0);
        }
        measured[d.name] = m;
    }
    // Whole-window scaling changes no logical pixel of the layout.
    for (const char* same : {"144 dpi, scaled by Qt", "2x screen"}) {
        for (const char* width : {"640", "1280"}) {
            QJsonObject a = measured["96 dpi"][width].toObject(), b = measured[same][width].toObject();
            a.remove("ratio");
            b.remove("ratio");
            EXPECT_EQ(a, b) << same << " at " << width << ":\n"
                            << QJsonDocument(a).toJson().toStdString() << QJsonDocument(b).toJson().toStdString();
        }
    }
}

}  // namespace textscale
}  // namespace
}  // namespace kestrune
