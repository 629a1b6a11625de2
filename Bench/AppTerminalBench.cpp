// The terminal's whole output path against st, in one run under a private Xvfb: a file of each
// shape of output (FloodShapes.h: long and short coloured lines, colour every few characters, a
// build log, an agent's transcript; 32 MiB unless told) is printed by `cat` at 200x60, in st (`st -e cat file`)
// and in a pane of the running application: this program starts the application itself, with
// its window, daemon, composition root and services, makes the panes as a user's split does
// (so transcript capture, status inference and the pane area's views are all there), and types
// the command into the pane's shell. The time runs from the command to its end marker painted.
// Also frames painted per second during the flood, and key to echo in the pane beside it while
// the flood runs, in two ways by turns: a key sent to the window to the swap of the frame that
// shows its echo (what this bench timed before), and a key typed through the X server (XTEST) to
// the echo's pixels changed on the screen, as a user sees it. The CPU the flood costs per MiB: this
// process (the application) and its daemon against st's own; and each with the X server's CPU
// over the same time, since st has the server draw its glyphs where the application paints its
// own pixels and only hands the server the changed image. Runs alternate; medians are reported. With --bare-host, a bare
// terminal host in a window of its own (the path this bench used to measure) runs in each round
// too, to show what the application's path adds. Plus the offscreen full-screen paint time.
//
// With --paced L the file is printed at L lines a second (in bursts every 10 ms) instead of as
// fast as it goes: output that scrolls a few lines a frame, as a log or an agent's does.
//
// With --daemon DIR the application starts DIR/kestrune-ptyd (an older build, say) instead of
// the one beside it, so that two daemons can be compared by runs of this bench in turn.
//
// With --spinners N, N processes that only spin (each in a session of its own) load the machine
// for the whole run; the load average is given time to show them first, and each run prints it.
// With --screen-reader the accessibility bus is up: the bridge on and a screen reader attached
// (ScreenReader.h) before the floods. AppScreenReaderBench runs this both ways by turns.
//
//   dbus-run-session -- AppTerminalBench [--runs N] [--mib M] [--bare-host] [--paced L] [--daemon DIR]
//                                        [--spinners N] [--shapes long,short,colour,build,agent] [--screen-reader]
#include <QGuiApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QInputMethodQueryEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QEventLoop>
#include <QQuickWindow>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <map>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <vector>

#include "Automation/AppActions.h"
#include "MainWindow/WindowModel.h"
#include "Panes/PTYDaemonSupervisor.h"
#include "Panes/PaneHostStore.h"
#include "Panes/PaneTerminalView.h"
#include "Panes/TerminalHost.h"
#include "Platform/TerminalView.h"
#include "Shell/KestruneApp.h"
#include "Workspace/AgentLaunchSpec.h"
#include "Workspace/WorkspaceState.h"

#include "BenchSupport.h"
#include "ScreenReader.h"
#include "FloodBenchSupport.h"
#include "FloodShapes.h"
#include "ScreenKeys.h"
#include "XServerWatch.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench::median, bench::onPath, bench::ScreenKeys, bench::screenKeys;
using floodbench::CPUSeconds, floodbench::msSince, floodbench::ownCPUSeconds, floodbench::pause, floodbench::percentile,
      floodbench::runUntil, floodbench::seconds, floodbench::spawn, floodbench::threadSeconds;

namespace {

// Where the application finds the daemon it starts.
fs::path daemonFolder();

// What prints the file: `cat`, or with --paced the pacing script, as a shell command.
std::string floodCommand(const fs::path& file);

// st's time from `cat` starting (its window is up by then) to st's exit; the event loop keeps
// turning meanwhile. Negative when st did not run.
// st's own CPU seconds (not its cat's) of the last runSt.
double stCPUSeconds = 0;
// The X server's CPU seconds over the last runSt: st draws its glyphs through it.
double stXServerSeconds = 0;
double xServerCPUSeconds();

double runSt(const fs::path& file, const fs::path& stamp) {
    fs::remove(stamp);
    std::string script = "date +%s.%N > '" + stamp.string() + "'; exec " + floodCommand(file);
    const double x0 = xServerCPUSeconds();
    pid_t pid = spawn({"st", "-g", "200x60", "-e", "sh", "-c", script});
    // st's own CPU, read while it is a zombie: wait4's figures would add the `cat` it reaped, and
    // the application's side is charged nothing for the `cat` in its pane either.
    runUntil([&] {
        siginfo_t info{};
        return ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
    }, std::chrono::minutes(10));
    stCPUSeconds = bench::ownCPUSecondsOf(pid);
    stXServerSeconds = xServerCPUSeconds() - x0;
    ::waitpid(pid, nullptr, 0);
    const double end = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    double begin = 0;
    if (std::ifstream in(stamp); !(in >> begin)) return -1;
    return end - begin;
}

// What one round measures of one path.
struct OurRun {
    double seconds = 0;
    double fps = 0;
    double cpuSeconds = 0;  // this process (the app) and its daemon, over the flood
    double daemonCPUSeconds = 0;  // of which the daemon's
    double xServerSeconds = 0;    // the X server's over the same time: what showing the frames cost it
    std::vector<double> keyLatencies;       // ms
    std::vector<double> quietKeyLatencies;  // ms, the same before the flood starts: the reference
    std::vector<double> parseLatencies;     // ms: key press to its echo in the emulator
    std::vector<double> syncLatencies;      // ms: key press to the frame's synchronisation that shows it
    std::vector<double> floodFrameMs;       // ms: a flooding pane's frame from its synchronisation to its swap
    std::vector<double> screenLatencies;       // ms: XTEST key to the echo's pixels on the screen, beside the flood
    std::vector<double> quietScreenLatencies;  // ms: the same before the flood starts
    std::map<std::string, double> threadSeconds;  // the app's CPU over the flood by thread name
};

// A flooding pane and a pane that echoes keys, wherever they are shown.
struct Subject {
    QQuickWindow* floodWindow = nullptr;
    QQuickWindow* echoWindow = nullptr;
    kestrune::PaneTerminalView* floodView = nullptr;
    kestrune::PaneTerminalView* echoView = nullptr;
    std::function<void()> startFlood;
    std::function<bool()> floodDone;  // the whole output is in the emulator
    std::function<bool()> floodRunning;
    std::function<void(QKeyEvent&)> deliverKey;
    bool onScreen = false;  // keys through the X server too
};


// The cursor as one index into the echo pane's grid.
int linear(QPoint p, int columns) { return p.x() + p.y() * columns; }

OurRun measure(Subject& s) {
    OurRun run;
    auto* fv = s.floodView;
    auto* ev = s.echoView;
    const int echoColumns = ev->columns();
    const auto& e = ev->emulator();
    const int base = e.cursorCol() + e.cursorRow() * echoColumns;

    // Frames are judged on the render thread: at the sync (the GUI thread is blocked, so the
    // emulators can be read) it is noted whether the pane was painted and what it showed, and the
    // frame counts when it has been swapped.
    std::atomic<int> paints{0};
    int floodPaintsSeen = fv->paintCount();
    bool floodPainted = false;
    Clock::time_point floodFrameStarted;
    std::atomic<bool> flooding{false};
    auto floodStart = QObject::connect(s.floodWindow, &QQuickWindow::beforeSynchronizing, s.floodWindow, [&] {
        floodFrameStarted = Clock::now();
    }, Qt::DirectConnection);
    auto floodSync = QObject::connect(s.floodWindow, &QQuickWindow::afterSynchronizing, s.floodWindow, [&] {
        int now = fv->paintCount();
        floodPainted = now != floodPaintsSeen;
        floodPaintsSeen = now;
    }, Qt::DirectConnection);
    auto floodFrames = QObject::connect(s.floodWindow, &QQuickWindow::frameSwapped, s.floodWindow, [&] {
        if (floodPainted && flooding)
            run.floodFrameMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - floodFrameStarted).count());
        if (floodPainted) ++paints;
        floodPainted = false;
    }, Qt::DirectConnection);

    // A key is "painted" at the swap of the first frame of the echo pane, painted after the key,
    // that shows its echo.
    std::mutex latencyMutex;
    std::atomic<int> typed{0};
    std::atomic<bool> waiting{false};
    std::atomic<int> echoPaintsAtKey{0};
    Clock::time_point keyAt;  // written before `waiting` is set, read after it is seen
    std::vector<double>* latencySink = &run.quietKeyLatencies;
    bool echoInFrame = false, parsedSeen = false;
    // What the frame shows is the image the view painted, which may trail the emulator.
    auto echoSync = QObject::connect(s.echoWindow, &QQuickWindow::afterSynchronizing, s.echoWindow, [&] {
        echoInFrame = waiting.load() && ev->paintCount() > echoPaintsAtKey.load() &&
                      linear(ev->shownCursor(), echoColumns) >= base + typed.load();
        if (echoInFrame && flooding)
            run.syncLatencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - keyAt).count());
    }, Qt::DirectConnection);
    auto echoFrames = QObject::connect(s.echoWindow, &QQuickWindow::frameSwapped, s.echoWindow, [&] {
        if (!echoInFrame) return;
        echoInFrame = false;
        std::lock_guard lock(latencyMutex);
        latencySink->push_back(std::chrono::duration<double, std::milli>(Clock::now() - keyAt).count());
        waiting = false;
    }, Qt::DirectConnection);

    auto typeKey = [&] {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a");
        keyAt = Clock::now();
        ++typed;
        echoPaintsAtKey = ev->paintCount();
        waiting = true;
        s.deliverKey(press);
        s.deliverKey(release);
    };
    // A key through the X server: its echo lands where the cursor is now. The pane's own record of
    // the typed keys follows the cursor as for the keys sent to the window.
    ScreenKeys* screen = s.onScreen ? &screenKeys() : nullptr;
    auto typeScreenKey = [&](std::vector<double>* sink) {
        QInputMethodQueryEvent query(Qt::ImCursorRectangle);
        QCoreApplication::sendEvent(ev, &query);
        const QRectF cursor = query.value(Qt::ImCursorRectangle).toRectF();
        const QPointF topLeft = ev->mapToGlobal(cursor.topLeft());
        ++typed;
        screen->type({int(std::floor(topLeft.x())), int(std::floor(topLeft.y())), int(std::ceil(cursor.width())),
                      int(std::ceil(cursor.height()))},
                     sink);
    };
    // The same keys with nothing else running: what the display path itself costs here and now.
    for (int i = 0; i < 30; ++i) {
        typeKey();
        runUntil([&] { return !waiting; }, std::chrono::seconds(2));
        waiting = false;
        pause(40);
        if (screen) {
            typeScreenKey(&run.quietScreenLatencies);
            runUntil([&] { return !screen->busy(); }, std::chrono::seconds(3));
            pause(40);
        }
    }
    {
        std::lock_guard lock(latencyMutex);
        latencySink = &run.keyLatencies;
    }

    flooding = true;
    const CPUSeconds cpu0 = ownCPUSeconds(daemonFolder());
    const auto threads0 = threadSeconds();
    const double x0 = xServerCPUSeconds();
    auto t0 = Clock::now();
    s.startFlood();
    Clock::time_point lastKey = t0;
    int ticks = 0;
    runUntil([&] {
        // The end is looked for every few milliseconds: reading the screen is GUI-thread work too.
        if (++ticks % 4 == 0 && s.floodDone()) return true;
        if (waiting && !parsedSeen) {
            if (e.cursorCol() + e.cursorRow() * echoColumns >= base + typed) {
                run.parseLatencies.push_back(msSince(keyAt));
                parsedSeen = true;
            }
        }
        const bool keyBusy = waiting || (screen && screen->busy());
        if (!keyBusy && s.floodRunning() && Clock::now() - lastKey > std::chrono::milliseconds(40) && typed < 180) {
            // By turns: a key sent to the window, a key typed through the X server.
            if (screen && typed % 2 == 1) {
                typeScreenKey(&run.screenLatencies);
                lastKey = Clock::now();
            } else {
                parsedSeen = false;
                typeKey();
                lastKey = keyAt;
            }
        }
        return false;
    }, std::chrono::minutes(10));
    // The last screen is on the display before the clock stops.
    int finalPaint = fv->paintCount();
    fv->update();
    runUntil([&] { return fv->paintCount() != finalPaint; }, std::chrono::seconds(2));
    run.seconds = seconds(Clock::now() - t0);
    const CPUSeconds cpu1 = ownCPUSeconds(daemonFolder());
    for (const auto& [name, secs] : threadSeconds()) {
        auto before = threads0.find(name);
        run.threadSeconds[name] = secs - (before == threads0.end() ? 0 : before->second);
    }
    run.cpuSeconds = cpu1.total() - cpu0.total();
    run.daemonCPUSeconds = cpu1.daemon - cpu0.daemon;
    run.xServerSeconds = xServerCPUSeconds() - x0;
    run.fps = paints / run.seconds;
    // The key still waiting for its frame, if any, is not counted.
    runUntil([&] { return !waiting && !(screen && screen->busy()); }, std::chrono::seconds(3));
    for (auto* c : {&floodStart, &floodSync, &floodFrames, &echoSync, &echoFrames}) QObject::disconnect(*c);
    return run;
}

// The path this bench measured before: bare hosts, each in a window of its own, running `cat`.
OurRun runBareHost(const fs::path& file, int index) {
    using kestrune::TerminalHost;
    TerminalHost flood(QString("bench-flood-%1").arg(index)), echo(QString("bench-echo-%1").arg(index));
    QQuickWindow floodWindow, echoWindow;
    auto* fv = flood.terminalView();
    auto* ev = echo.terminalView();
    fv->setSize(QSizeF(fv->sizeForGrid(200, 60)));
    ev->setSize(QSizeF(ev->sizeForGrid(200, 60)));
    fv->setParentItem(floodWindow.contentItem());
    ev->setParentItem(echoWindow.contentItem());
    floodWindow.resize(fv->size().toSize());
    echoWindow.resize(ev->size().toSize());
    echoWindow.setPosition(0, 0);
    floodWindow.setPosition(100, 100);
    echoWindow.show();
    floodWindow.show();
    QGuiApplication::processEvents();
    echo.start({"/bin/cat", {}, "cat"}, {}, std::nullopt);
    runUntil([&] { return echo.status().isRunning(); }, std::chrono::seconds(10));
    pause(200);

    Subject s;
    s.floodWindow = &floodWindow;
    s.echoWindow = &echoWindow;
    s.floodView = fv;
    s.echoView = ev;
    s.startFlood = [&] { flood.start({"/bin/cat", {file.string()}, "cat"}, {}, std::nullopt); };
    s.floodDone = [&] {
        return flood.status().kind == TerminalHost::Status::Kind::exited && flood.feedPump().bufferedBytes() == 0;
    };
    s.floodRunning = [&] { return flood.status().isRunning(); };
    s.deliverKey = [&](QKeyEvent& key) { QGuiApplication::sendEvent(ev, &key); };
    OurRun run = measure(s);
    // A frame still on the render thread may touch what this run owns.
    floodWindow.hide();
    echoWindow.hide();
    fv->setParentItem(nullptr);
    ev->setParentItem(nullptr);
    flood.teardown();
    echo.teardown();
    return run;
}

// The application's window with two shell panes, the flooding one 200x60.
struct AppPanes {
    QQuickWindow* window = nullptr;
    kestrune::WindowModel* model = nullptr;
    kestrune::TerminalHost* flood = nullptr;
    kestrune::TerminalHost* echo = nullptr;
    std::string error;
};

AppPanes openAppPanes() {
    using namespace kestrune;
    AppPanes out;
    runUntil([&] {
        out.window = KestruneApp::window();
        out.model = out.window ? out.window->findChild<WindowModel*>() : nullptr;
        return out.model && out.window->isExposed();
    }, std::chrono::seconds(30));
    if (!out.model) {
        out.error = "the main window did not open";
        return out;
    }
    const WorkspaceTab* tab = out.model->state().selectedTab();
    std::string floodID;
    if (tab && !tab->panes.empty()) floodID = tab->panes.front().id;
    else {
        // A fresh window may open with no pane: the first one as a user's split makes it.
        try {
            floodID = AppActions::shared().splitPane(std::string("vertical"), std::string("terminal")).paneID;
        } catch (...) {
            out.error = "the window opened with no pane and none could be made";
            return out;
        }
    }
    // The second pane as a user's split makes it.
    std::string echoID;
    try {
        echoID = AppActions::shared().splitPane(std::string("vertical"), std::string("terminal")).paneID;
    } catch (...) {
        out.error = "the split failed";
        return out;
    }
    auto& hosts = out.model->hosts();
    runUntil([&] {
        out.flood = hosts.existingHost(QString::fromStdString(floodID));
        out.echo = hosts.existingHost(QString::fromStdString(echoID));
        return out.flood && out.echo && out.flood->status().isRunning() && out.echo->status().isRunning() &&
               out.flood->terminalView()->window() == out.window && out.echo->terminalView()->window() == out.window;
    }, std::chrono::seconds(30));
    if (!out.flood || !out.echo || !out.flood->status().isRunning() || !out.echo->status().isRunning()) {
        out.error = "the panes' shells did not start";
        return out;
    }
    // The window grows or shrinks until the flooding pane is 200x60; the split shares out the
    // change between the panes along its axis.
    auto* fv = out.flood->terminalView();
    auto* ev = out.echo->terminalView();
    for (int i = 0; i < 12 && (fv->columns() != 200 || fv->rows() != 60); ++i) {
        const QPointF f = fv->mapToScene(QPointF()), g = ev->mapToScene(QPointF());
        const double shareX = std::abs(f.x() - g.x()) > 1 ? 2 : 1, shareY = std::abs(f.y() - g.y()) > 1 ? 2 : 1;
        const QSizeF cell = fv->cellSize();
        int width = out.window->width() + int(std::lround((200 - fv->columns()) * cell.width() * shareX));
        int height = out.window->height() + int(std::lround((60 - fv->rows()) * cell.height() * shareY));
        out.window->resize(width, height);
        pause(400);
    }
    if (fv->columns() != 200 || fv->rows() != 60) {
        out.error = "the flooding pane is " + std::to_string(fv->columns()) + "x" + std::to_string(fv->rows());
        return out;
    }
    // The window a user types into is the active one (there is no window manager to make it so).
    out.window->requestActivate();
    runUntil([&] { return out.window->isActive(); }, std::chrono::seconds(5));
    // The echo pane gets the keyboard as a user gives it: a click on it.
    const QPointF centre = ev->mapToScene(QPointF(ev->width() / 2, ev->height() / 2));
    for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent click(type, centre, centre, out.window->mapToGlobal(centre), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QGuiApplication::sendEvent(out.window, &click);
    }
    pause(300);
    if (!ev->hasActiveFocus()) {
        QQuickItem* focus = out.window->activeFocusItem();
        out.error = std::string("a click on the echo pane did not give it the keyboard (it went to ") +
                    (focus ? focus->metaObject()->className() + std::string(" ") + focus->objectName().toStdString() : "nothing") + ")";
        return out;
    }
    return out;
}

OurRun runAppPane(AppPanes& panes, const fs::path& file, int index) {
    // Each round starts on an empty command line and a cleared screen in both panes.
    panes.echo->write("\x15");
    panes.flood->write("clear\r");
    pause(500);
    const std::string marker = "KEST-42-" + std::to_string(index);
    Subject s;
    s.floodWindow = s.echoWindow = panes.window;
    s.floodView = panes.flood->terminalView();
    s.echoView = panes.echo->terminalView();
    // Typed at once as a paste would be; the marker shows only when the shell has computed it.
    s.startFlood = [&] { panes.flood->write(floodCommand(file) + "; echo KEST-$((6*7))-" + std::to_string(index) + "\r"); };
    s.floodDone = [&] {
        const std::string screen = "\n" + panes.flood->readScreen(4) + "\n";
        return screen.find("\n" + marker + "\n") != std::string::npos;
    };
    s.floodRunning = [] { return true; };
    s.deliverKey = [&](QKeyEvent& key) { QGuiApplication::sendEvent(panes.window, &key); };
    s.onScreen = screenKeys().ok();
    return measure(s);
}
double fullScreenPaintMs() {
    kestrune::TerminalView view;
    view.setSize(QSizeF(view.sizeForGrid(200, 60)));
    std::printf("grid: %dx%d\n", view.columns(), view.rows());
    std::string screen;
    for (int r = 0; r < 60; ++r) {
        for (int c = 0; c < 200; ++c) screen += "\x1b[3" + std::to_string(c % 8) + "m" + static_cast<char>('a' + (c * 7 + r) % 26);
        if (r != 59) screen += "\r\n";
    }
    view.feed(screen);
    QImage image(view.size().toSize(), QImage::Format_ARGB32_Premultiplied);
    view.renderTo(&image);
    const int rounds = 50;
    auto t0 = Clock::now();
    for (int i = 0; i < rounds; ++i) view.renderTo(&image);
    const double paintMs = seconds(Clock::now() - t0) / rounds * 1000;
    // What the GUI thread still does for a full-screen frame: copying the cells for the paint thread.
    t0 = Clock::now();
    size_t cells = 0;
    for (int i = 0; i < rounds; ++i) cells += kestrune::TerminalRenderer::capture(view.emulator(), 0, 0, 60).rows.size();
    std::printf("copy: full 200x60 screen of cells for the paint thread in %.2f ms (%zu rows)\n",
                seconds(Clock::now() - t0) / rounds * 1000, cells / rounds);
    // A screen of each shape, as its flood leaves it.
    std::printf("paint: full 200x60 screen of each shape into an image:");
    for (const auto& shape : bench::floodShapes()) {
        kestrune::TerminalView shown;
        shown.setSize(QSizeF(shown.sizeForGrid(200, 60)));
        shown.feed(bench::asTerminalGetsIt(shape.make(64 << 10)));
        shown.renderTo(&image);
        t0 = Clock::now();
        for (int i = 0; i < rounds; ++i) shown.renderTo(&image);
        std::printf(" %s %.2f ms;", shape.name, seconds(Clock::now() - t0) / rounds * 1000);
    }
    std::printf("\n");
    return paintMs;
}

struct Options {
    int runs = 3;
    size_t mib = 32;
    int pacedLines = 0;  // lines a second; 0: as fast as it goes
    int spinners = 0;
    bool bareHost = false, screenReader = false;
    std::string shapes;  // ",name,...,": the shapes flooded; all when empty
    fs::path scratch, file, bin;
    fs::path daemonFolder;  // where the application finds the daemon it starts
    pid_t xvfb = -1;
    int status = 0;
};

Options& options() {
    static Options o;
    return o;
}

fs::path daemonFolder() { return options().daemonFolder; }

// The bench's own Xvfb, which only one side draws on at a time.
double xServerCPUSeconds() { return options().xvfb > 0 ? std::max(0.0, bench::ownCPUSecondsOf(options().xvfb)) : 0; }

std::string floodCommand(const fs::path& file) {
    const Options& o = options();
    if (o.pacedLines <= 0) return "cat '" + file.string() + "'";
    return "perl '" + (o.scratch / "pace.pl").string() + "' '" + file.string() + "' " + std::to_string(o.pacedLines);
}

// The application ends the process itself once its loop returns, skipping what main() would do
// after it: the X server ends with the process (see bench::startXvfb), the scratch folder just
// after it.
void endApplication(int status) {
    kestrune::PTYDaemonSupervisor::shared().stopAllAndShutdown();
    QCoreApplication::exit(status);
}

// Removes `dir` once this process has ended (the application writes its settings there on its
// way out). Called while this process has one thread.
void removeAfterExit(const fs::path& dir) {
    const pid_t parent = ::getpid();
    if (::fork() != 0) return;
    while (::getppid() == parent) ::usleep(200'000);
    std::error_code ec;
    fs::remove_all(dir, ec);
    ::_exit(0);
}

struct Figures {
    std::vector<double> cpuPerMiB, daemonPerMiB, stRatio, withXPerMiB, withXRatio;
    std::vector<double> rates, fps, keys, parse, sync, frames, runP99, quiet, quietP99, screen, screenP99, quietScreen;
    void add(const OurRun& run, double fileMiB) {
        rates.push_back(fileMiB / run.seconds);
        cpuPerMiB.push_back(run.cpuSeconds / fileMiB);
        daemonPerMiB.push_back(run.daemonCPUSeconds / fileMiB);
        withXPerMiB.push_back((run.cpuSeconds + run.xServerSeconds) / fileMiB);
        fps.push_back(run.fps);
        keys.insert(keys.end(), run.keyLatencies.begin(), run.keyLatencies.end());
        parse.insert(parse.end(), run.parseLatencies.begin(), run.parseLatencies.end());
        sync.insert(sync.end(), run.syncLatencies.begin(), run.syncLatencies.end());
        frames.insert(frames.end(), run.floodFrameMs.begin(), run.floodFrameMs.end());
        runP99.push_back(percentile(run.keyLatencies, 0.99));
        quiet.insert(quiet.end(), run.quietKeyLatencies.begin(), run.quietKeyLatencies.end());
        quietP99.push_back(percentile(run.quietKeyLatencies, 0.99));
        screen.insert(screen.end(), run.screenLatencies.begin(), run.screenLatencies.end());
        if (!run.screenLatencies.empty()) screenP99.push_back(percentile(run.screenLatencies, 0.99));
        quietScreen.insert(quietScreen.end(), run.quietScreenLatencies.begin(), run.quietScreenLatencies.end());
    }
    void print(const char* name, double st) const {
        std::printf("\n%s\n", name);
        std::printf("  %.1f MiB/s", median(rates));
        if (st > 0) std::printf(", %.2fx st's time (goal <= 0.9)", st / median(rates));
        std::printf("\n  CPU (this process and its daemon) %.1f ms per MiB", 1000 * median(cpuPerMiB));
        if (!stRatio.empty()) std::printf(", %.2fx st's (median of the rounds' ratios; goal <= 1.1)", median(stRatio));
        std::printf("\n    of which the daemon %.1f ms per MiB", 1000 * median(daemonPerMiB));
        std::printf("\n  with the X server's CPU over the same time (st draws through it): %.1f ms per MiB", 1000 * median(withXPerMiB));
        if (!withXRatio.empty()) std::printf(", %.2fx st's with its X server's", median(withXRatio));
        std::printf("\n  frames painted per second during the flood: %.0f (goal >= 30)\n", median(fps));
        std::printf("  a frame of the flooding pane, synchronisation to swap: p50 %.1f ms, p99 %.1f ms\n",
                    percentile(frames, 0.5), percentile(frames, 0.99));
        if (!screen.empty()) {
            std::printf("  key typed through the X server to its echo on the screen, beside the flood: p50 %.1f ms, p99 %.1f ms over %zu keys, median of the runs' p99 %.1f ms (goal p99 < 16)\n",
                        percentile(screen, 0.5), percentile(screen, 0.99), screen.size(), median(screenP99));
            std::printf("    the same keys before the flood: p50 %.1f ms, p99 %.1f ms\n", percentile(quietScreen, 0.5),
                        percentile(quietScreen, 0.99));
        }
        std::printf("  key sent to the window to the swap of the frame with its echo (as timed before), beside the flood: p50 %.1f ms, p99 %.1f ms over %zu keys, median of the runs' p99 %.1f ms\n",
                    percentile(keys, 0.5), percentile(keys, 0.99), keys.size(), median(runP99));
        std::printf("    the same keys before the flood: p50 %.1f ms, p99 %.1f ms, median of the runs' p99 %.1f ms\n",
                    percentile(quiet, 0.5), percentile(quiet, 0.99), median(quietP99));
        std::printf("    of which key press to echo in the emulator (polled each millisecond): p50 %.1f ms, p99 %.1f ms\n",
                    percentile(parse, 0.5), percentile(parse, 0.99));
        std::printf("    of which key press to the synchronisation of the frame that shows it: p50 %.1f ms, p99 %.1f ms\n",
                    percentile(sync, 0.5), percentile(sync, 0.99));
    }
};

// One shape's rounds: st and the pane by turns, each printing the file.
struct ShapeResult {
    std::string name;
    double linesPerMiB = 0, time = 0, cpu = 0, loadLow = 1e9, loadHigh = 0;
};

ShapeResult floodShape(AppPanes& panes, const bench::FloodShape& shape, bool st) {
    Options& o = options();
    o.file = o.scratch / (std::string("flood-") + shape.name + ".txt");
    const std::string text = shape.make(o.mib << 20);
    std::ofstream(o.file, std::ios::binary) << text;
    ShapeResult result{shape.name, bench::linesPerMiB(text)};
    const double fileMiB = static_cast<double>(text.size()) / (1 << 20);
    std::printf("\n== %s (%s): %.0f MiB, %.0f lines a MiB\n", shape.name, shape.what, fileMiB, result.linesPerMiB);
    std::vector<double> stRates, stCPUs, stWithX;
    Figures app, bare;
    for (int i = 0; i < o.runs; ++i) {
        if (st) {
            double t = runSt(o.file, o.scratch / "st-started");
            if (t > 0) stRates.push_back(fileMiB / t);
        }
        const double stCPU = st && !stRates.empty() ? stCPUSeconds : 0;
        OurRun ours = runAppPane(panes, o.file, i);
        app.add(ours, fileMiB);
        if (stCPU > 0) {
            stCPUs.push_back(stCPU / fileMiB);
            app.stRatio.push_back(ours.cpuSeconds / stCPU);
            stWithX.push_back((stCPU + stXServerSeconds) / fileMiB);
            app.withXRatio.push_back((ours.cpuSeconds + ours.xServerSeconds) / (stCPU + stXServerSeconds));
        }
        if (o.bareHost) bare.add(runBareHost(o.file, i), fileMiB);
        double load[1] = {0};
        getloadavg(load, 1);
        result.loadLow = std::min(result.loadLow, load[0]);
        result.loadHigh = std::max(result.loadHigh, load[0]);
        std::printf("run %d: st %.1f MiB/s, app pane %.1f MiB/s, %.0f frames/s, key->swap p99 %.1f ms over %zu keys, "
                    "key->screen p99 %.1f ms over %zu keys%s, CPU app %.2f s (daemon %.2f s) / st %.2f s, "
                    "X server %.2f s / %.2f s, load %.1f\n",
                    i + 1, stRates.empty() ? 0.0 : stRates.back(), app.rates.back(), app.fps.back(), app.runP99.back(),
                    ours.keyLatencies.size(), percentile(ours.screenLatencies, 0.99), ours.screenLatencies.size(),
                    o.bareHost ? (", bare host " + std::to_string(int(bare.rates.back())) + " MiB/s").c_str() : "",
                    ours.cpuSeconds, ours.daemonCPUSeconds, stCPU, ours.xServerSeconds, stCPU > 0 ? stXServerSeconds : 0.0, load[0]);
        std::vector<std::pair<double, std::string>> byThread;
        for (const auto& [name, secs] : ours.threadSeconds)
            if (secs >= 0.005) byThread.push_back({secs, name});
        std::sort(byThread.rbegin(), byThread.rend());
        std::printf("  the app's threads, ms per MiB:");
        for (const auto& [secs, name] : byThread) std::printf(" %s %.1f;", name.c_str(), 1000 * secs / fileMiB);
        std::printf("\n");
        std::fflush(stdout);
    }
    fs::remove(o.file);
    const double stRate = median(stRates);
    std::printf("\n%s, %.0f MiB at 200x60 under Xvfb, median of %d alternating runs\n", shape.what, fileMiB, o.runs);
    if (o.pacedLines > 0) std::printf("printed at %d lines a second\n", o.pacedLines);
    if (st)
        std::printf("st -e cat: %.1f MiB/s, CPU %.1f ms per MiB, with its X server's %.1f\n", stRate, 1000 * median(stCPUs),
                    1000 * median(stWithX));
    app.print("a pane of the application (split by the pane area, its shell running cat, end marker painted)", stRate);
    if (o.bareHost) bare.print("a bare terminal host in a window of its own, running cat (what this bench measured before)", stRate);
    if (stRate > 0) result.time = stRate / median(app.rates);
    result.cpu = median(app.stRatio);
    std::fflush(stdout);
    return result;
}

// Runs inside the application once its window is up, then ends it.
void drive() {
    Options& o = options();
    const bool st = onPath("st");
    if (!st) std::printf("st is not installed: no reference (Debian package stterm)\n");
    AppPanes panes = openAppPanes();
    if (!panes.error.empty()) {
        std::fprintf(stderr, "no panes to measure: %s\n", panes.error.c_str());
        o.status = 1;
        endApplication(1);
        return;
    }
    pause(1000);
    pid_t reader = -1;
    if (o.screenReader) {
        reader = spawn(bench::screenReaderCommand(o.scratch / "reader", "pid:" + std::to_string(::getpid())));
        std::optional<std::string> read;
        runUntil([&] { return (read = bench::screenReaderReady(o.scratch / "reader", 0)).has_value(); }, std::chrono::seconds(60));
        std::printf("screen reader attached: %s\n", read ? read->c_str() : "never (it found no application)");
    }
    std::printf("panes: 200x60 beside %dx%d, transcript capture %s\n", panes.echo->terminalView()->columns(),
                panes.echo->terminalView()->rows(), panes.flood->capturesTranscript() ? "on" : "off");
    std::vector<ShapeResult> results;
    for (const auto& shape : bench::floodShapes())
        if (o.shapes.empty() || o.shapes.find("," + std::string(shape.name) + ",") != std::string::npos)
            results.push_back(floodShape(panes, shape, st));
    // What the reader heard over the floods (the terminals' text and caret events among them);
    // it ends here, with what it started.
    if (reader > 0) {
        ::kill(reader, SIGTERM);
        std::printf("screen reader heard: %s\n", bench::screenReaderCounts(o.scratch / "reader").c_str());
        ::waitpid(reader, nullptr, 0);
    }
    std::printf("\nevery shape, %zu MiB at 200x60, median of %d alternating runs (goals: time <= 0.9x st's, CPU <= 1.1x)\n", o.mib, o.runs);
    for (const auto& r : results)
        std::printf("  %-7s %6.0f lines a MiB: %.2fx st's time, %.2fx st's CPU per MiB, load %.1f-%.1f\n", r.name.c_str(),
                    r.linesPerMiB, r.time, r.cpu, r.loadLow, r.loadHigh);
    std::printf("\npaint: full 200x60 coloured screen into an image in %.2f ms\n", fullScreenPaintMs());
    std::fflush(stdout);
    endApplication(0);
}

// Called as the application object is made, before the window opens.
void onApplication() {
    kestrune::PTYDaemonSupervisor::shared().setCandidateFolders({options().daemonFolder.string()});
    QTimer::singleShot(0, qApp, drive);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(onApplication)

int main(int argc, char** argv) {
    bench::takeDisplayOption(argc, argv);
    Options& o = options();
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--bare-host") o.bareHost = true;
        else if (a == "--runs" && i + 1 < argc) o.runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--mib" && i + 1 < argc) o.mib = static_cast<size_t>(std::max(1, std::atoi(argv[++i])));
        else if (a == "--paced" && i + 1 < argc) o.pacedLines = std::max(1, std::atoi(argv[++i]));
        else if (a == "--daemon" && i + 1 < argc) o.daemonFolder = fs::absolute(argv[++i]);
        else if (a == "--spinners" && i + 1 < argc) o.spinners = std::max(0, std::atoi(argv[++i]));
        else if (a == "--shapes" && i + 1 < argc) o.shapes = "," + std::string(argv[++i]) + ",";
        else if (a == "--screen-reader") o.screenReader = true;
    }
    if (o.screenReader) ::setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
    o.bin = fs::canonical("/proc/self/exe").parent_path().parent_path() / "bin";
    if (o.daemonFolder.empty()) o.daemonFolder = o.bin;
    else std::printf("daemon: %s\n", (o.daemonFolder / "kestrune-ptyd").c_str());
    if (!fs::exists(o.daemonFolder / "kestrune-ptyd") || !onPath("Xvfb")) {
        std::fprintf(stderr, "needs %s and Xvfb\n", (o.daemonFolder / "kestrune-ptyd").c_str());
        return 2;
    }
    char scratchTemplate[] = "/tmp/kestrune-termbench-XXXXXX";
    o.scratch = mkdtemp(scratchTemplate);
    removeAfterExit(o.scratch);
    // The application, its daemon, its socket and everything else of ours stay in the scratch folder.
    fs::path home = o.scratch / "home";
    fs::create_directories(home);
    std::ofstream(home / ".zshrc") << "PS1='$ '\n";
    ::setenv("HOME", home.c_str(), 1);
    for (auto [name, sub] : {std::pair{"XDG_DATA_HOME", ".local/share"}, {"XDG_CONFIG_HOME", ".config"},
                             {"XDG_CACHE_HOME", ".cache"}, {"XDG_STATE_HOME", ".local/state"}}) {
        fs::create_directories(home / sub);
        ::setenv(name, (home / sub).c_str(), 1);
    }
    fs::create_directories(o.scratch / "run");
    fs::permissions(o.scratch / "run", fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", (o.scratch / "run").c_str(), 1);
    fs::create_directories(o.scratch / "root");
    ::setenv("KESTRUNE_ROOT", (o.scratch / "root").c_str(), 1);
    // Past the first run: its window would draw beside the panes measured.
    bench::markOnboardingDone();
    ::unsetenv("KESTRUNE_REZU_SOCKET");
    // A memory server's configuration, so every pane captures its transcript as a user's do
    // (nothing listens on the port: each batch's post fails at once). It goes in the instance
    // root, where the app reads it with a root of its own, and in the data folder, where builds
    // from before that read it.
    for (const fs::path& shared : {home / ".local/share" / "Kestrune", o.scratch / "root"}) {
        fs::create_directories(shared);
        std::ofstream(shared / "memory-server.json") << R"({"port":9,"token":"bench-token-0123456789abcdef","dbPath":")"
                              << (o.scratch / "memory.db").string() << "\"}";
    }
    // Lines in bursts every 10 ms, each burst when its time has come.
    std::ofstream(o.scratch / "pace.pl") << R"(use Time::HiRes qw(time sleep); $| = 1;
open(my $in, '<', $ARGV[0]) or die; my $rate = $ARGV[1]; my $burst = int($rate / 100) || 1;
my $start = time; my $n = 0;
while (my $line = <$in>) { print $line; if (++$n % $burst == 0) { my $wait = $start + $n / $rate - time; sleep($wait) if $wait > 0; } }
)";

    // They end with this process, however it ends.
    if (!bench::startSpinners(o.spinners, true).empty()) {
        std::printf("%d spinners loading the machine; waiting for the load average to show them\n", o.spinners);
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::seconds(90));
    }
    o.xvfb = bench::startXvfb(o.scratch / "xvfb.log", "4000x3000x24");
    if (o.xvfb < 0) return 2;
    setenv("QT_QPA_PLATFORM", "xcb", 1);

    char* appArgs[] = {argv[0], nullptr};
    int status = kestrune::KestruneApp::main(1, appArgs);
    // Not reached where the application ends the process itself (see endApplication).
    if (o.xvfb > 0) {
        kill(o.xvfb, SIGTERM);
        waitpid(o.xvfb, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(o.scratch, ec);
    return status != 0 ? status : o.status;
}
