// What a screen reader finds in the window: the tree read over AT-SPI, on an accessibility bus of
// the test's own, from an X server of its own (the bridge runs on the xcb platform only). The
// reader is a separate process (atspi-read.py beside this file); the window answers it while the
// test's event loop runs.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../MainWindow/ShowContent.h"
#include "../MainWindow/SidebarTestSupport.h"
#include "../PaneArea/PaneAreaTestSupport.h"
#include "../Shell/QuickTestItems.h"
#include "DesignSystem/ThemeModel.h"
#include "MainWindow/WindowModel.h"
#include "Platform/AppCommands.h"
#include "Panes/PaneHostStore.h"
#include "Panes/PaneTerminalView.h"
#include "Onboarding/OnboardingWindow.h"
#include "Panes/TerminalHost.h"
#include "Shell/KestruneApp.h"
#include "Support/UserDefaults.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using namespace sidebartest;

// A child process started with a pipe on fd 3, whose first line it writes (a display number, a
// bus address); it ends with the test program.
struct Helper {
    pid_t pid = -1;
    std::string line;
    static Helper start(std::vector<std::string> argv) {
        Helper h;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return h;
        h.pid = ::fork();
        if (h.pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() == 1) ::_exit(0);
            ::dup2(fds[1], 3);
            int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) {
                ::dup2(null, 1);
                ::dup2(null, 2);
            }
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        pollfd p{fds[0], POLLIN, 0};
        while (::poll(&p, 1, 30000) > 0) {
            char c;
            if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
            h.line += c;
        }
        ::close(fds[0]);
        return h;
    }
};

// Xvfb and a session bus, whose accessibility bus the bus starts on demand; the window's bridge
// is on from the start, as it is where a screen reader runs.
bool startScreenReaderDesktop() {
    static const bool started = [] {
        Helper x = Helper::start({"Xvfb", "-displayfd", "3", "-screen", "0", "1400x900x24", "-nolisten", "tcp"});
        if (x.line.empty()) return false;
        Helper bus = Helper::start({"dbus-daemon", "--session", "--nofork", "--print-address=3"});
        if (bus.line.empty()) return false;
        ::setenv("DISPLAY", (":" + x.line).c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.line.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
        testing::shellApp();
        return true;
    }();
    return started;
}

std::string readerPath() { return (std::filesystem::path(__FILE__).parent_path() / "atspi-read.py").string(); }

bool readerAvailable() {
    return QProcess::execute("/usr/bin/python3", {"-c", "import gi; gi.require_version('Atspi', '2.0')"}) == 0;
}

// One reading: the reader runs while the window answers it.
QJsonObject readOnce(const QString& verb) {
    QProcess reader;
    reader.start("/usr/bin/python3", {QString::fromStdString(readerPath()), verb, QString::number(::getpid())});
    testing::pumpUntil([&] { return reader.state() == QProcess::NotRunning; }, 60s);
    const QByteArray out = reader.readAllStandardOutput();
    QJsonObject o = QJsonDocument::fromJson(out).object();
    if (o.isEmpty())
        o["error"] = QString("reader ended with %1: ").arg(reader.exitCode()) + QString::fromUtf8(out + reader.readAllStandardError());
    return o;
}

// The application joins the accessibility bus a moment after its bridge starts: until then the
// reader does not find it.
QJsonObject read(const QString& verb) {
    QJsonObject o;
    testing::pumpUntil([&] {
        o = readOnce(verb);
        return !o.value("error").toString().contains("not on the accessibility bus");
    }, 60s);
    return o;
}

// Every node of a tree, depth first.
void collect(const QJsonObject& node, std::vector<QJsonObject>& out) {
    out.push_back(node);
    for (const auto& c : node["children"].toArray()) collect(c.toObject(), out);
}
std::vector<QJsonObject> nodes(const QJsonObject& tree) {
    std::vector<QJsonObject> all;
    collect(tree, all);
    return all;
}
const QJsonObject* withName(const std::vector<QJsonObject>& all, const QString& role, const QString& name) {
    for (const auto& n : all)
        if (n["role"].toString() == role && n["name"].toString() == name) return &n;
    return nullptr;
}
bool hasState(const QJsonObject& node, const QString& state) { return node["states"].toArray().contains(state); }
std::string describe(const std::vector<QJsonObject>& all) {
    std::string out;
    for (const auto& n : all)
        if (!n["name"].toString().isEmpty())
            out += n["role"].toString().toStdString() + " \"" + n["name"].toString().toStdString() + "\" " +
                   QJsonDocument(n["states"].toArray()).toJson(QJsonDocument::Compact).toStdString() + "\n";
    return out;
}

class AccessibilityTest : public testing::LocalDaemonTest {
protected:
    void SetUp() override {
        if (!startScreenReaderDesktop()) GTEST_SKIP() << "no Xvfb or dbus-daemon";
        if (!readerAvailable()) GTEST_SKIP() << "no AT-SPI client (gir1.2-atspi-2.0, python3-gi)";
        LocalDaemonTest::SetUp();
        ::setenv("SHELL", "/bin/sh", 1);
        UserDefaults::standard().remove("workspace-state");
    }

    void show() {
        using K = AgentPane::Kind;
        auto state = stateOf({space("atlas", {tab("one", {pane("A1", K::terminal, S::idle, "left")}), tab("two", {pane("B1", K::terminal, S::idle, "solo")})}),
                              space("harbor", {tab("main", {pane("C1", K::terminal, S::idle, "harbor")})})});
        window_ = std::make_unique<WindowModel>(theme_, std::move(state), true, false);
        view_ = testing::showContent(*window_, {1100, 700}, true);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
        host_ = window_->hosts().existingHost("A1");
        ASSERT_NE(host_, nullptr);
        ASSERT_TRUE(waitForStatus(*host_, TerminalHost::Status::running()));
    }
    void setStatus(const std::string& paneID, S status) {
        window_->change([&](WorkspaceState& s) {
            for (auto& space : s.spaces)
                for (auto& tab : space.tabs)
                    for (auto& p : tab.panes)
                        if (p.id == paneID) p.status = status;
        });
    }

    ThemeModel theme_{ThemeModel::Values{}, false};
    std::unique_ptr<WindowModel> window_;
    std::unique_ptr<QQuickView> view_;
    TerminalHost* host_ = nullptr;
};

TEST_F(AccessibilityTest, MainWindowControlsHaveNamesRolesAndStates) {
    show();
    const QJsonObject tree = read("tree");
    ASSERT_FALSE(tree.contains("error")) << tree["error"].toString().toStdString();
    const auto all = nodes(tree);
    // The tab strip: one element per tab, named by its help text, the shown one selected.
    const auto* tabs = withName(all, "page tab list", "Tabs");
    ASSERT_NE(tabs, nullptr) << describe(all);
    const auto* one = withName(all, "page tab", "one");
    const auto* two = withName(all, "page tab", "two");
    ASSERT_NE(one, nullptr) << describe(all);
    ASSERT_NE(two, nullptr) << describe(all);
    EXPECT_TRUE(hasState(*one, "selected"));
    EXPECT_FALSE(hasState(*two, "selected"));
    // Controls by their labels, as buttons.
    for (const char* name : {"New pane — search agents", "New tab or browser", "Jump to next blocked agent", "Add workspace",
                             "Collapse sidebar", "Stop agent"})
        EXPECT_NE(withName(all, "push button", name), nullptr) << name << "\n" << describe(all);
    bool closePane = false, splitRight = false, splitDown = false;
    for (const auto& n : all) {
        const QString name = n["name"].toString();
        if (n["role"].toString() != "push button") continue;
        closePane |= name.startsWith("Close pane");
        splitRight |= name.startsWith("Split right");
        splitDown |= name.startsWith("Split down");
    }
    EXPECT_TRUE(closePane && splitRight && splitDown) << describe(all);
    // The workspace rows, one element each.
    EXPECT_NE(withName(all, "push button", "atlas"), nullptr) << describe(all);
    EXPECT_NE(withName(all, "push button", "harbor"), nullptr) << describe(all);
    // The pane's terminal, by the pane's name and status, with the keyboard.
    const auto* terminal = withName(all, "terminal", "left, idle");
    ASSERT_NE(terminal, nullptr) << describe(all);
    EXPECT_TRUE(hasState(*terminal, "multi-line"));
}

TEST_F(AccessibilityTest, TerminalTextCaretAndGeometryFollowOutputAndTyping) {
    show();
    auto* view = host_->terminalView();
    host_->sendText("echo read-$((6*7))", true);
    ASSERT_TRUE(waitForScreen(*host_, "read-42"));
    ASSERT_TRUE(testing::pumpUntil([&] { return view->paintSettled(); }));
    QJsonObject t = read("terminal");
    ASSERT_FALSE(t.contains("error")) << t["error"].toString().toStdString();
    const QString text = t["text"].toString();
    EXPECT_TRUE(text.contains("read-42")) << text.toStdString();
    // As many lines as the screen has rows; the caret where the cursor is.
    const QStringList lines = text.split('\n');
    ASSERT_EQ(lines.size(), view->rows());
    const int cursorRow = view->emulator().cursorRow(), cursorCol = view->emulator().cursorCol();
    int caret = 0;
    for (int r = 0; r < cursorRow; ++r) caret += static_cast<int>(lines[r].size()) + 1;
    EXPECT_EQ(t["caret"].toInt(), caret + cursorCol) << text.toStdString();
    // Each row's first character is where the view draws it, one cell tall, a row apart.
    const QPointF origin = view->mapToGlobal(QPointF(0, 0));
    const QSizeF cell = view->cellSize();
    const QJsonArray rows = t["rows"].toArray();
    ASSERT_EQ(rows.size(), view->rows());
    for (int r : {0, 1, view->rows() - 1}) {
        const QJsonArray rect = rows[r].toObject()["rect"].toArray();
        EXPECT_NEAR(rect[0].toInt(), origin.x(), 1) << r;
        EXPECT_NEAR(rect[1].toInt(), origin.y() + r * cell.height(), 1) << r;
        EXPECT_NEAR(rect[3].toInt(), cell.height(), 1) << r;
    }
    EXPECT_EQ(t["atPoint"].toInt(), 1);
    EXPECT_EQ(t["firstLine"].toArray()[0].toString(), lines[0] + "\n");

    // Typed keys: the text and the caret follow the echo.
    view->forceActiveFocus();
    for (char c : std::string("typed")) QTest::keyClick(view_.get(), c);
    ASSERT_TRUE(waitForScreen(*host_, "typed"));
    ASSERT_TRUE(testing::pumpUntil([&] { return view->emulator().lineText(view->emulator().cursorRow()).ends_with("typed"); }));
    t = read("terminal");
    const QStringList now = t["text"].toString().split('\n');
    const int row = view->emulator().cursorRow();
    ASSERT_LT(row, now.size());
    EXPECT_TRUE(now[row].endsWith("typed")) << t["text"].toString().toStdString();
    int at = 0;
    for (int r = 0; r < row; ++r) at += static_cast<int>(now[r].size()) + 1;
    EXPECT_EQ(t["caret"].toInt(), at + static_cast<int>(now[row].size()));
    EXPECT_TRUE(hasState(t, "focused"));
}

// The windows' frames, by title.
const QJsonObject* frame(const QJsonObject& tree, const QString& title) {
    for (const auto& c : tree["children"].toArray())
        if (c.toObject()["name"].toString() == title) return new QJsonObject(c.toObject());
    return nullptr;
}

TEST_F(AccessibilityTest, FirstRunPagesAndButtonsAreNamed) {
    UserDefaults::standard().remove(OnboardingWindow::completeKey);
    KestruneApp::openOnboarding();
    ASSERT_NE(OnboardingWindow::window(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(OnboardingWindow::window()));
    const QJsonObject tree = read("tree");
    ASSERT_FALSE(tree.contains("error")) << tree["error"].toString().toStdString();
    std::unique_ptr<const QJsonObject> window(frame(tree, OnboardingWindow::window()->title()));
    ASSERT_NE(window, nullptr) << describe(nodes(tree));
    const auto all = nodes(*window);
    // The rail's steps, the current one selected; the page by its step; the footer's buttons.
    const auto* welcome = withName(all, "page tab", "Welcome");
    ASSERT_NE(welcome, nullptr) << describe(all);
    EXPECT_TRUE(hasState(*welcome, "selected"));
    const auto* agents = withName(all, "page tab", "Agents");
    ASSERT_NE(agents, nullptr) << describe(all);
    EXPECT_FALSE(hasState(*agents, "selected"));
    EXPECT_NE(withName(all, "panel", "Welcome"), nullptr) << describe(all);
    EXPECT_NE(withName(all, "heading", "Kestrune"), nullptr) << describe(all);
    for (const char* name : {"Skip", "Continue"}) EXPECT_NE(withName(all, "push button", name), nullptr) << name << "\n" << describe(all);
    OnboardingWindow::window()->close();
    testing::pumpUntil([] { return OnboardingWindow::window() == nullptr; }, 2s);
}

TEST_F(AccessibilityTest, SettingsPagesAndFieldsAreNamed) {
    KestruneApp::openSettingsWindow();
    QWindow* settings = nullptr;
    ASSERT_TRUE(testing::pumpUntil([&] {
        for (auto* w : QGuiApplication::topLevelWindows())
            if (w->isExposed() && w->objectName() == "SettingsWindow") settings = w;
        return settings != nullptr;
    }));
    const QJsonObject tree = read("tree");
    ASSERT_FALSE(tree.contains("error")) << tree["error"].toString().toStdString();
    std::unique_ptr<const QJsonObject> window(frame(tree, settings->title()));
    ASSERT_NE(window, nullptr) << describe(nodes(tree));
    const auto all = nodes(*window);
    // The sidebar's pages (buttons: Qt 6.4 keeps a control's own role), the shown one selected;
    // the page by its title, with its fields.
    int pages = 0, selected = 0;
    QString shown;
    for (const auto& n : all)
        if (n["role"].toString() == "push button" && hasState(n, "selectable")) {
            ++pages;
            if (hasState(n, "selected")) {
                ++selected;
                shown = n["name"].toString();
            }
        }
    EXPECT_GE(pages, 5) << describe(all);
    EXPECT_EQ(selected, 1) << describe(all);
    EXPECT_NE(withName(all, "panel", shown), nullptr) << shown.toStdString() << "\n" << describe(all);
    EXPECT_NE(withName(all, "heading", shown), nullptr) << describe(all);
    int namedFields = 0;
    for (const auto& n : all) {
        const QString role = n["role"].toString();
        if ((role == "combo box" || role == "check box" || role == "slider" || role == "text" || role == "toggle button" ||
             role == "push button") && !n["name"].toString().isEmpty())
            ++namedFields;
    }
    EXPECT_GE(namedFields, 3) << describe(all);
    settings->close();
}

// Events as a screen reader hears them, while the window runs.
//
// The application sends only the kinds of event some reader listens for, and learns of a new
// listener from the registry a moment after the listener has registered: events before that are
// never sent. The reader registers a probe's kind last, so a probe heard means every kind it
// listens for is sent.
class Listener {
public:
    Listener() {
        process_.start("/usr/bin/python3", {QString::fromStdString(readerPath()), "listen", QString::number(::getpid())});
        testing::pumpUntil([&] { return take(), started_ || process_.state() == QProcess::NotRunning; }, 30s);
        if (!started_) return;
        QElapsedTimer sent;
        testing::pumpUntil([&] {
            if (!sent.isValid() || sent.elapsed() >= 50) {
                QAccessibleEvent probe(&probe_, QAccessible::DescriptionChanged);
                QAccessible::updateAccessibility(&probe);
                sent.start();
            }
            return take(), ready_ || process_.state() == QProcess::NotRunning;
        }, 30s);
    }
    // The reader may be asking the window something: the window answers while it ends.
    ~Listener() {
        process_.closeWriteChannel();
        if (!testing::pumpUntil([&] { return process_.state() == QProcess::NotRunning; }, 10s)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    bool ready() const { return ready_; }
    const std::vector<QJsonObject>& events() {
        take();
        return events_;
    }
    bool waitFor(const std::function<bool(const QJsonObject&)>& match) {
        return testing::pumpUntil([&] {
            for (const auto& e : events())
                if (match(e)) return true;
            return false;
        }, 30s);
    }

private:
    void take() {
        while (process_.canReadLine()) {
            const QByteArray line = process_.readLine().trimmed();
            if (line == "ready") {
                started_ = true;
                continue;
            }
            QJsonObject event = QJsonDocument::fromJson(line).object();
            if (event["type"].toString() == probeKind) ready_ = true;
            else events_.push_back(std::move(event));
        }
    }
    static constexpr auto probeKind = "object:property-change:accessible-description";
    QQuickWindow probe_;  // never shown: only its accessible object is used
    QProcess process_;
    bool started_ = false;
    bool ready_ = false;
    std::vector<QJsonObject> events_;
};

TEST_F(AccessibilityTest, StatusChangeIsAnnouncedOnceAndOutputArrivesAsTextEvents) {
    show();
    // The terminal's object exists once a reader has asked for it.
    const QJsonObject first = read("terminal");
    ASSERT_FALSE(first.contains("error")) << first["error"].toString().toStdString();
    Listener listener;
    ASSERT_TRUE(listener.ready());
    auto named = [](const QString& name) {
        return [name](const QJsonObject& e) {
            return e["type"].toString() == "object:property-change:accessible-name" && e["role"].toString() == "terminal" &&
                   e["name"].toString() == name;
        };
    };
    setStatus("A1", S::blocked);
    ASSERT_TRUE(listener.waitFor(named("left, blocked")));
    // Redraws after it: output comes as text events, and the name is not told again.
    host_->sendText("echo after-$((6*7))", true);
    ASSERT_TRUE(listener.waitFor([](const QJsonObject& e) {
        return e["type"].toString().startsWith("object:text-changed:insert") && e["data"].toString().contains("after-42");
    }));
    // A later batch: whatever the earlier ones told has arrived by then.
    host_->sendText("echo again-$((6*7))", true);
    ASSERT_TRUE(listener.waitFor([](const QJsonObject& e) {
        return e["type"].toString().startsWith("object:text-changed:insert") && e["data"].toString().contains("again-42");
    }));
    int told = 0;
    for (const auto& e : listener.events()) told += named("left, blocked")(e);
    EXPECT_EQ(told, 1);
    // A flood is told in batches, not once per redraw.
    const int before = static_cast<int>(listener.events().size());
    host_->sendText("i=0; while [ $i -lt 400 ]; do echo flood-$i; i=$((i+1)); done; echo flood-over", true);
    ASSERT_TRUE(waitForScreen(*host_, "flood-over"));
    ASSERT_TRUE(listener.waitFor([](const QJsonObject& e) {
        return e["type"].toString().startsWith("object:text-changed:insert") && e["data"].toString().contains("flood-over");
    }));
    int inserts = 0;
    for (size_t i = before; i < listener.events().size(); ++i)
        inserts += listener.events()[i]["type"].toString().startsWith("object:text-changed:insert");
    EXPECT_LT(inserts, 400) << "one text event per line";
}

// A selection made with the mouse is told as it changes, and reads back as the text selected;
// cleared by typing, it is told again and nothing reads as selected.
TEST_F(AccessibilityTest, SelectingWithTheMouseIsToldAndReadsBack) {
    show();
    auto* view = host_->terminalView();
    host_->sendText("echo pick-$((6*7))", true);
    ASSERT_TRUE(testing::pumpUntil([&] {
        for (int r = 0; r < view->rows(); ++r)
            if (view->emulator().lineText(r).starts_with("pick-42")) return true;
        return false;
    }));
    int row = 0;
    while (!view->emulator().lineText(row).starts_with("pick-42")) ++row;
    ASSERT_TRUE(testing::pumpUntil([&] { return view->paintSettled(); }));
    const QJsonObject first = read("terminal");
    ASSERT_FALSE(first.contains("error")) << first["error"].toString().toStdString();
    EXPECT_TRUE(first["selections"].toArray().isEmpty());
    Listener listener;
    ASSERT_TRUE(listener.ready());
    const auto selectionTold = [](const QJsonObject& e) {
        return e["type"].toString() == "object:text-selection-changed" && e["role"].toString() == "terminal";
    };
    // From the first cell of "pick-42" to the middle of its last, in the window's coordinates.
    const QSizeF cell = view->cellSize();
    auto at = [&](double col) {
        return view->mapToScene(QPointF((col + 0.5) * cell.width(), (row + 0.5) * cell.height())).toPoint();
    };
    QTest::mousePress(view_.get(), Qt::LeftButton, {}, at(0));
    QTest::mouseMove(view_.get(), at(3));
    QTest::mouseMove(view_.get(), at(6));
    QTest::mouseRelease(view_.get(), Qt::LeftButton, {}, at(6));
    ASSERT_TRUE(view->hasSelection());
    ASSERT_TRUE(listener.waitFor(selectionTold));
    const QJsonObject t = read("terminal");
    const QJsonArray ranges = t["selections"].toArray();
    ASSERT_EQ(ranges.size(), 1) << QJsonDocument(t).toJson().toStdString();
    const int start = ranges[0].toArray()[0].toInt(), end = ranges[0].toArray()[1].toInt();
    EXPECT_EQ(t["text"].toString().mid(start, end - start), "pick-42");
    // Typing clears it: told, and nothing selected.
    const size_t before = listener.events().size();
    view_->requestActivate();
    view->forceActiveFocus();
    ASSERT_TRUE(testing::pumpUntil([&] { return view->hasActiveFocus(); }));
    QTest::keyClick(view_.get(), Qt::Key_Space);
    ASSERT_TRUE(testing::pumpUntil([&] { return !view->hasSelection(); }));
    ASSERT_TRUE(testing::pumpUntil([&] {
        for (size_t i = before; i < listener.events().size(); ++i)
            if (selectionTold(listener.events()[i])) return true;
        return false;
    }, 30s));
    EXPECT_TRUE(read("terminal")["selections"].toArray().isEmpty());
}


// MARK: - Focus, dialogs and the attention roster

namespace focus {

bool focusTold(const QJsonObject& e) {
    return e["type"].toString() == "object:state-changed:focused" && e["detail1"].toInt() == 1;
}

// The focus events heard since `from`, as "role: name" lines.
std::string told(Listener& listener, size_t from = 0) {
    std::string out;
    for (size_t i = from; i < listener.events().size(); ++i)
        if (focusTold(listener.events()[i]))
            out += listener.events()[i]["role"].toString().toStdString() + ": " +
                   listener.events()[i]["name"].toString().toStdString() + "\n";
    return out;
}

// Waits for the focus to be told as the control of `role` and `name`, after event `from`.
bool toldAs(Listener& listener, size_t from, const QString& role, const QString& name) {
    return testing::pumpUntil([&] {
        for (size_t i = from; i < listener.events().size(); ++i) {
            const QJsonObject& e = listener.events()[i];
            if (focusTold(e) && e["role"].toString() == role && e["name"].toString() == name) return true;
        }
        return false;
    }, 20s);
}

// The name a screen reader is given for `item`: its own accessible name, else that of the
// nearest item around it that has one.
QString accessibleName(QQuickItem* item) {
    for (QQuickItem* up = item; up; up = up->parentItem())
        if (QAccessibleInterface* in = QAccessible::queryAccessibleInterface(up); in && !in->text(QAccessible::Name).isEmpty())
            return in->text(QAccessible::Name);
    return {};
}

// The focus told after `from` naming what `expected` gives (asked again while it waits, as the
// window may still be moving the focus), once it is told.
std::optional<QJsonObject> toldNamed(Listener& listener, size_t from, const std::function<QString()>& expected) {
    std::optional<QJsonObject> found;
    testing::pumpUntil([&] {
        const QString name = expected();
        for (size_t i = from; i < listener.events().size() && !name.isEmpty(); ++i)
            if (focusTold(listener.events()[i]) && listener.events()[i]["name"].toString() == name) found = listener.events()[i];
        return found.has_value();
    }, 20s);
    return found;
}

// The palette's row that is selected now, of every kind.
QQuickItem* selectedPaletteRow(QQuickItem* root) {
    const QString name = root->objectName();
    if ((name.startsWith("LaunchPaletteRow_") || name.startsWith("PaletteActionRow_") || name == "LaunchPaletteRecent") &&
        root->isVisible() && root->property("selected").toBool())
        return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = selectedPaletteRow(child)) return found;
    return nullptr;
}

}  // namespace focus

// Focus moved with real keys and clicks is told as the control it went to: the palette's field,
// the palette's rows the arrows reach while the field keeps the keyboard, and a terminal, by its
// pane, when a click on its tab gives it the keyboard.
TEST_F(AccessibilityTest, FocusMovesInTheMainWindowAreToldByTheControl) {
    show();
    auto* view = host_->terminalView();
    ASSERT_FALSE(read("terminal").contains("error"));
    Listener listener;
    ASSERT_TRUE(listener.ready());
    view_->requestActivate();
    ASSERT_TRUE(testing::pumpUntil([&] { return view->hasActiveFocus(); }));
    size_t from = listener.events().size();

    // The palette opens in its field; each arrow tells the row it reaches, by its name.
    Q_EMIT AppCommands::shared().newTask();
    QQuickItem* field = nullptr;
    ASSERT_TRUE(testing::pumpUntil([&] {
        field = testing::findVisibleItem(view_->contentItem(), "LaunchPaletteTaskField");
        return field && field->hasActiveFocus();
    }));
    EXPECT_TRUE(focus::toldAs(listener, from, "text", "Task")) << focus::told(listener, from);
    QStringList heard;
    for (int step = 0; step < 3; ++step) {
        from = listener.events().size();
        QTest::keyClick(view_.get(), step == 2 ? Qt::Key_Up : Qt::Key_Down);
        const auto now = focus::toldNamed(listener, from, [&] {
            QQuickItem* row = focus::selectedPaletteRow(view_->contentItem());
            return row ? focus::accessibleName(row) : QString();
        });
        ASSERT_TRUE(now) << "step " << step << ": the selected row was not told\n" << focus::told(listener, from);
        EXPECT_EQ((*now)["role"].toString(), "list item") << focus::told(listener, from);
        heard << (*now)["name"].toString();
        EXPECT_TRUE(field->hasActiveFocus()) << "the field keeps the keyboard";
    }
    // Down, Down, Up: a row, the next, and the first again.
    EXPECT_NE(heard[0], heard[1]) << heard.join(" | ").toStdString();
    EXPECT_EQ(heard[2], heard[0]) << heard.join(" | ").toStdString();

    QTest::keyClick(view_.get(), Qt::Key_Escape);
    ASSERT_TRUE(testing::pumpUntil([&] { return !testing::findVisibleItem(view_->contentItem(), "LaunchPaletteTaskField"); }));

    // A click on the other tab's pill: its pane's terminal takes the keyboard, told by its pane.
    QQuickItem* pill = testing::findVisibleItem(view_->contentItem(), "TabPill_two");
    ASSERT_NE(pill, nullptr);
    from = listener.events().size();
    QTest::mouseClick(view_.get(), Qt::LeftButton, {}, pill->mapToScene(QPointF(pill->width() / 2, pill->height() / 2)).toPoint());
    TerminalHost* solo = nullptr;
    ASSERT_TRUE(testing::pumpUntil([&] {
        solo = window_->hosts().existingHost("B1");
        return solo && solo->terminalView() && solo->terminalView()->hasActiveFocus();
    }));
    EXPECT_TRUE(focus::toldAs(listener, from, "terminal", "solo, idle")) << focus::told(listener, from);
}

// Tab through the Settings window and the first-run window: each stop is told, named, as the
// control that has the keyboard.
TEST_F(AccessibilityTest, TabThroughSettingsAndTheFirstRunTellsEachControl) {
    Listener listener;
    ASSERT_TRUE(listener.ready());
    struct Case {
        const char* window;
        std::function<QQuickWindow*()> open;
        QStringList mustHear;
    };
    const std::vector<Case> cases{
        {"Settings",
         [] {
             KestruneApp::openSettingsWindow();
             QQuickWindow* settings = nullptr;
             testing::pumpUntil([&] {
                 for (auto* w : QGuiApplication::topLevelWindows())
                     if (w->isExposed() && w->objectName() == "SettingsWindow") settings = qobject_cast<QQuickWindow*>(w);
                 return settings != nullptr;
             });
             return settings;
         },
         {"combo box: App Theme"}},
        {"first run",
         [] {
             UserDefaults::standard().remove(OnboardingWindow::completeKey);
             KestruneApp::openOnboarding();
             auto* w = OnboardingWindow::window();
             if (w) (void)QTest::qWaitForWindowExposed(w);
             return w;
         },
         {"push button: Continue"}},
    };
    for (const auto& c : cases) {
        QQuickWindow* window = c.open();
        ASSERT_NE(window, nullptr) << c.window;
        window->requestActivate();
        ASSERT_TRUE(testing::pumpUntil([&] { return window->isActive(); })) << c.window;
        QStringList heard;
        QString last;
        for (int step = 0; step < 6; ++step) {
            const size_t from = listener.events().size();
            QTest::keyClick(window, Qt::Key_Tab);
            // It names the control the keyboard is in.
            const auto now = focus::toldNamed(listener, from, [&] {
                return window->activeFocusItem() ? focus::accessibleName(window->activeFocusItem()) : QString();
            });
            ASSERT_TRUE(now) << c.window << " step " << step << ": the focused control was not told\n"
                             << focus::told(listener, from);
            const QString name = (*now)["name"].toString(), role = (*now)["role"].toString();
            EXPECT_FALSE(role.isEmpty()) << c.window << " step " << step;
            EXPECT_NE(role + ": " + name, last) << c.window << " step " << step << ": the focus was told again";
            last = role + ": " + name;
            heard << last;
        }
        for (const QString& want : c.mustHear)
            EXPECT_TRUE(heard.contains(want)) << c.window << ": " << heard.join(" | ").toStdString();
        window->close();
        testing::pumpUntil([&] { return !window->isVisible(); }, 2s);
    }
}

// The window's confirmation is a dialog named by its title, with its message and its buttons, and
// so is a sheet. The attention roster is a list of rows named by pane and status.
TEST_F(AccessibilityTest, DialogsAndAttentionRowsHaveNamesRolesAndStates) {
    using K = AgentPane::Kind;
    auto state = stateOf({space("atlas", {tab("one", {pane("A1", K::terminal, S::idle, "left")}),
                                          tab("two", {pane("W1", K::claude, S::blocked, "waiter"), pane("D1", K::codex, S::done, "finisher")})})});
    window_ = std::make_unique<WindowModel>(theme_, std::move(state), true, false);
    view_ = testing::showContent(*window_, {1100, 700}, true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));

    auto all = nodes(read("tree"));
    const QJsonObject* roster = withName(all, "list", "Attention");
    ASSERT_NE(roster, nullptr) << describe(all);
    std::vector<QJsonObject> rows;
    for (const auto& c : (*roster)["children"].toArray()) collect(c.toObject(), rows);
    QStringList rowNames;
    for (const auto& r : rows)
        if (r["role"].toString() == "list item") rowNames << r["name"].toString();
    ASSERT_EQ(rowNames.size(), 2) << describe(rows);
    EXPECT_TRUE(rowNames[0].startsWith("waiter, ") && rowNames[0].contains("locked", Qt::CaseInsensitive))
        << rowNames.join(" | ").toStdString();
    EXPECT_TRUE(rowNames[1].startsWith("finisher, ")) << rowNames.join(" | ").toStdString();

    auto answer = window_->confirmation()->confirm("Close this tab?", "Its agents stop.", "Close", true);
    QObject* dialog = nullptr;
    ASSERT_TRUE(testing::pumpUntil([&] {
        dialog = view_->rootObject()->findChild<QObject*>("ConfirmationDialog");
        return dialog && dialog->property("opened").toBool();
    }));
    all = nodes(read("tree"));
    const QJsonObject* d = withName(all, "dialog", "Close this tab?");
    ASSERT_NE(d, nullptr) << describe(all);
    const auto inside = nodes(*d);
    EXPECT_NE(withName(inside, "label", "Its agents stop."), nullptr) << describe(inside);
    EXPECT_NE(withName(inside, "push button", "Close"), nullptr) << describe(inside);
    EXPECT_NE(withName(inside, "push button", "Cancel"), nullptr) << describe(inside);
    window_->confirmation()->dismiss();
    ASSERT_TRUE(testing::pumpUntil([&] { return !dialog->property("opened").toBool(); }));

    // A sheet is a dialog too, by its title, with its fields.
    window_->setProperty("showCreateWorkspaceSheet", true);
    ASSERT_TRUE(testing::pumpUntil([&] {
        auto* sheet = view_->rootObject()->findChild<QObject*>("CreateWorkspaceSheet");
        return sheet && sheet->property("opened").toBool();
    }));
    all = nodes(read("tree"));
    const QJsonObject* sheet = withName(all, "dialog", "Create Workspace");
    ASSERT_NE(sheet, nullptr) << describe(all);
    EXPECT_NE(withName(nodes(*sheet), "push button", "Choose…"), nullptr) << describe(nodes(*sheet));
}

}  // namespace
}  // namespace kestrune
