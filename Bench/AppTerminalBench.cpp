// The terminal's whole output path against st, in one run under a private Xvfb: a 64 MiB file of
// coloured scrolling lines is printed by `cat` at 200x60, in st (`st -e cat file`) and in a pane
// of ours (the real daemon -> attach stream -> feed pump -> emulator -> damage -> paint). Also
// frames painted per second during our flood, and key press to painted echo in a second pane
// while the flood runs. Runs alternate; medians are reported. Plus the offscreen full-screen
// paint time the view port is compared on.
//
//   AppTerminalBench [--runs N] [--mib M] [--same-window]
#include <QGuiApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QEventLoop>
#include <QQuickWindow>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <memory>
#include <mutex>
#include <vector>

#include "Panes/PTYDaemonSupervisor.h"
#include "Panes/PaneTerminalView.h"
#include "Panes/TerminalHost.h"
#include "Platform/SceneBackend.h"
#include "Platform/TerminalView.h"
#include "Workspace/AgentLaunchSpec.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
    return v[i];
}

// Lines of words in changing 256-colour and true-colour pens, up to 200 columns, scrolling.
void writeFlood(const fs::path& path, size_t bytes) {
    std::ofstream out(path, std::ios::binary);
    std::string line;
    size_t written = 0;
    for (int i = 0; written < bytes; ++i) {
        line.clear();
        int width = 60 + (i * 37) % 140;
        int col = 0;
        for (int w = 0; col < width; ++w) {
            int c = (i + w * 11) % 256;
            if (w % 3 == 2) line += "\x1b[38;2;" + std::to_string(c) + ";" + std::to_string(255 - c) + ";120m";
            else line += "\x1b[38;5;" + std::to_string(c) + "m";
            std::string word = "word" + std::to_string((i * 7 + w) % 1000);
            line += word + " ";
            col += static_cast<int>(word.size()) + 1;
        }
        line += "\x1b[0m\n";
        out << line;
        written += line.size();
    }
}

// Runs the event loop as the application does, asleep until something happens, and calls `step`
// every millisecond until it returns true or `limit` has passed. (A loop of processEvents()
// would keep a core busy that the panes' threads, the daemon and the X server need.)
void runUntil(const std::function<bool()>& step, Clock::duration limit) {
    if (step()) return;
    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    const auto end = Clock::now() + limit;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (step() || Clock::now() >= end) loop.quit();
    });
    tick.start();
    loop.exec();
}

pid_t spawn(const std::vector<std::string>& argv) {
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        int devnull = ::open("/dev/null", O_RDWR);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

double runSt(const fs::path& file) {
    auto t0 = Clock::now();
    pid_t pid = spawn({"st", "-g", "200x60", "-e", "cat", file.string()});
    int status = 0;
    waitpid(pid, &status, 0);
    return seconds(Clock::now() - t0);
}

struct OurRun {
    double seconds = 0;
    double fps = 0;
    std::vector<double> keyLatencies;  // ms
    std::vector<double> quietKeyLatencies;  // ms, the same before the flood starts: the reference
    std::vector<double> parseLatencies;  // ms: key press to its echo in the emulator
    std::vector<double> syncLatencies;   // ms: key press to the frame's synchronisation that shows it
    std::vector<double> floodFrameMs;    // ms: a flooding pane's frame from its synchronisation to its swap
};

// With `sameWindow` the echo pane sits below the flooding one in one window, as panes of a
// workspace do; otherwise each pane has a window of its own.
OurRun runOurs(const fs::path& file, int index, bool sameWindow) {
    using kestrune::TerminalHost;
    OurRun run;
    TerminalHost flood(QString("bench-flood-%1").arg(index)), echo(QString("bench-echo-%1").arg(index));
    QQuickWindow floodWindow, ownEchoWindow;
    QQuickWindow& echoWindow = sameWindow ? floodWindow : ownEchoWindow;
    auto* fv = flood.terminalView();
    auto* ev = echo.terminalView();
    fv->setSize(QSizeF(fv->sizeForGrid(200, 60)));
    ev->setSize(QSizeF(ev->sizeForGrid(200, sameWindow ? 12 : 60)));
    fv->setParentItem(floodWindow.contentItem());
    ev->setParentItem(echoWindow.contentItem());
    if (sameWindow) {
        ev->setPosition(QPointF(0, fv->height()));
        floodWindow.resize(QSize(int(fv->width()), int(fv->height() + ev->height())));
    } else {
        floodWindow.resize(fv->size().toSize());
        ownEchoWindow.resize(ev->size().toSize());
        ownEchoWindow.setPosition(0, 0);
        floodWindow.setPosition(100, 100);
        ownEchoWindow.show();
    }
    floodWindow.show();
    QGuiApplication::processEvents();
    echo.start({"/bin/cat", {}, "cat"}, {}, std::nullopt);
    while (!echo.status().isRunning()) QGuiApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(200);
    QGuiApplication::processEvents();

    // Frames are judged on the render thread: at the sync (the GUI thread is blocked, so the
    // emulators can be read) it is noted whether the pane was painted and what it showed, and the
    // frame counts when it has been swapped.
    std::atomic<int> paints{0};
    int floodPaintsSeen = flood.terminalView()->paintCount();
    bool floodPainted = false;
    Clock::time_point floodFrameStarted;
    std::atomic<bool> flooding{false};
    auto floodStart = QObject::connect(&floodWindow, &QQuickWindow::beforeSynchronizing, &floodWindow, [&] {
        floodFrameStarted = Clock::now();
    }, Qt::DirectConnection);
    auto floodSync = QObject::connect(&floodWindow, &QQuickWindow::afterSynchronizing, &floodWindow, [&] {
        int now = flood.terminalView()->paintCount();
        floodPainted = now != floodPaintsSeen;
        floodPaintsSeen = now;
    }, Qt::DirectConnection);
    auto floodFrames = QObject::connect(&floodWindow, &QQuickWindow::frameSwapped, &floodWindow, [&] {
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
    auto echoSync = QObject::connect(&echoWindow, &QQuickWindow::afterSynchronizing, &echoWindow, [&] {
        const QPoint shown = echo.terminalView()->shownCursor();
        echoInFrame = waiting.load() && echo.terminalView()->paintCount() > echoPaintsAtKey.load() &&
                      shown.x() + shown.y() * 200 >= typed.load();
        if (echoInFrame && flooding)
            run.syncLatencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - keyAt).count());
    }, Qt::DirectConnection);
    auto echoFrames = QObject::connect(&echoWindow, &QQuickWindow::frameSwapped, &echoWindow, [&] {
        if (!echoInFrame) return;
        echoInFrame = false;
        std::lock_guard lock(latencyMutex);
        latencySink->push_back(std::chrono::duration<double, std::milli>(Clock::now() - keyAt).count());
        waiting = false;
    }, Qt::DirectConnection);

    auto typeKey = [&] {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
        keyAt = Clock::now();
        ++typed;
        echoPaintsAtKey = echo.terminalView()->paintCount();
        waiting = true;
        QGuiApplication::sendEvent(echo.terminalView(), &press);
    };
    // The same keys with nothing else running: what the display path itself costs here and now.
    for (int i = 0; i < 30; ++i) {
        typeKey();
        runUntil([&] { return !waiting; }, std::chrono::seconds(2));
        waiting = false;
        runUntil([] { return false; }, std::chrono::milliseconds(40));
    }
    {
        std::lock_guard lock(latencyMutex);
        latencySink = &run.keyLatencies;
    }

    flooding = true;
    auto t0 = Clock::now();
    flood.start({"/bin/cat", {file.string()}, "cat"}, {}, std::nullopt);
    Clock::time_point lastKey = t0;
    runUntil([&] {
        bool done = flood.status().kind == TerminalHost::Status::Kind::exited && flood.feedPump().bufferedBytes() == 0;
        if (done) return true;
        if (waiting && !parsedSeen) {
            const auto& e = echo.terminalView()->emulator();
            if (e.cursorCol() + e.cursorRow() * 200 >= typed) {
                run.parseLatencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - keyAt).count());
                parsedSeen = true;
            }
        }
        if (!waiting && flood.status().isRunning() && Clock::now() - lastKey > std::chrono::milliseconds(40) && typed < 180) {
            parsedSeen = false;
            typeKey();
            lastKey = keyAt;
        }
        return false;
    }, std::chrono::minutes(10));
    // The last screen is on the display before the clock stops.
    int finalPaint = flood.terminalView()->paintCount();
    flood.terminalView()->update();
    runUntil([&] { return flood.terminalView()->paintCount() != finalPaint; }, std::chrono::seconds(2));
    run.seconds = seconds(Clock::now() - t0);
    run.fps = paints / run.seconds;
    for (auto* c : {&floodStart, &floodSync, &floodFrames, &echoSync, &echoFrames}) QObject::disconnect(*c);
    // A frame still on the render thread may touch what this run owns.
    floodWindow.hide();
    ownEchoWindow.hide();
    flood.terminalView()->setParentItem(nullptr);
    echo.terminalView()->setParentItem(nullptr);
    flood.teardown();
    echo.teardown();
    return run;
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
    return paintMs;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 3;
    size_t mib = 64;
    bool sameWindow = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--same-window") sameWindow = true;
        else if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--mib" && i + 1 < argc) mib = static_cast<size_t>(std::max(1, std::atoi(argv[++i])));
    }
    char scratchTemplate[] = "/tmp/kestrune-termbench-XXXXXX";
    fs::path scratch = mkdtemp(scratchTemplate);
    // The daemon, its socket and everything else of ours stay in the scratch folder.
    for (const char* name : {"HOME", "KESTRUNE_ROOT", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
        fs::create_directories(scratch / name);
        setenv(name, (scratch / name).c_str(), 1);
    }
    fs::path file = scratch / "flood.txt";
    writeFlood(file, mib << 20);
    double fileMiB = static_cast<double>(fs::file_size(file)) / (1 << 20);

    std::string display = ":" + std::to_string(70 + getpid() % 200);
    pid_t xvfb = spawn({"Xvfb", display, "-screen", "0", "2560x1600x24", "-nolisten", "tcp"});
    setenv("DISPLAY", display.c_str(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    setenv("QT_QPA_PLATFORM", "xcb", 1);

    // The application ends before the X server it talks to.
    auto app = std::make_unique<QGuiApplication>(argc, argv);
    // The scene graph the application would pick here (QT_QUICK_BACKEND overrides it, as there).
    kestrune::platform::SceneBackendChoice backend = kestrune::platform::applySceneBackend();
    std::printf("scene graph: %s%s\n", qEnvironmentVariableIsSet("QT_QUICK_BACKEND") ? qgetenv("QT_QUICK_BACKEND").constData()
                                       : backend.software ? "software (picked: OpenGL is a software rasteriser)" : "Qt's default",
                backend.drawUpdatesAtOnce ? ", updates drawn at once" : "");
    fs::path bin = fs::canonical(fs::path(argv[0])).parent_path().parent_path() / "bin";
    kestrune::PTYDaemonSupervisor::shared().setCandidateFolders({bin.string()});

    std::vector<double> stRates, ourRates, fps, latencies, parseLatencies, syncLatencies, floodFrames, runP99, quiet, quietP99;
    for (int i = 0; i < runs; ++i) {
        stRates.push_back(fileMiB / runSt(file));
        OurRun ours = runOurs(file, i, sameWindow);
        ourRates.push_back(fileMiB / ours.seconds);
        fps.push_back(ours.fps);
        latencies.insert(latencies.end(), ours.keyLatencies.begin(), ours.keyLatencies.end());
        parseLatencies.insert(parseLatencies.end(), ours.parseLatencies.begin(), ours.parseLatencies.end());
        syncLatencies.insert(syncLatencies.end(), ours.syncLatencies.begin(), ours.syncLatencies.end());
        floodFrames.insert(floodFrames.end(), ours.floodFrameMs.begin(), ours.floodFrameMs.end());
        runP99.push_back(percentile(ours.keyLatencies, 0.99));
        quietP99.push_back(percentile(ours.quietKeyLatencies, 0.99));
        quiet.insert(quiet.end(), ours.quietKeyLatencies.begin(), ours.quietKeyLatencies.end());
        double load[1] = {0};
        getloadavg(load, 1);
        std::printf("run %d: st %.1f MiB/s, ours %.1f MiB/s (%.2f), %.0f frames/s, key->paint p50 %.1f p99 %.1f ms over %zu keys (without the flood p50 %.1f p99 %.1f), load %.1f\n",
                    i + 1, stRates.back(), ourRates.back(), ourRates.back() / stRates.back(), fps.back(),
                    percentile(ours.keyLatencies, 0.5), runP99.back(), ours.keyLatencies.size(),
                    percentile(ours.quietKeyLatencies, 0.5), quietP99.back(), load[0]);
    }
    double st = median(stRates), ours = median(ourRates);
    std::printf("\n%.0f MiB of coloured scrolling lines at 200x60 under Xvfb, median of %d alternating runs\n", fileMiB, runs);
    std::printf("| path | MiB/s |\n|---|---|\n| st -e cat | %.1f |\n| view path (daemon -> emulator -> paint) | %.1f |\n", st, ours);
    std::printf("ratio ours/st: %.2f (target >= 0.80)\n", ours / st);
    std::printf("frames painted per second during the flood: %.0f (target >= 30)\n", median(fps));
    std::printf("key press to painted echo with a flood in another pane (%s): p50 %.1f ms, p99 %.1f ms over %zu keys (target p99 < 16)\n",
                sameWindow ? "same window" : "own windows", percentile(latencies, 0.5), percentile(latencies, 0.99), latencies.size());
    std::printf("  median of the runs' p99: %.1f ms\n", median(runP99));
    std::printf("  the same keys before the flood (the display path alone): p50 %.1f ms, p99 %.1f ms, median of the runs' p99 %.1f ms\n",
                percentile(quiet, 0.5), percentile(quiet, 0.99), median(quietP99));
    std::printf("  of which key press to echo in the emulator (polled each millisecond, so late by up to a frame): p50 %.1f ms, p99 %.1f ms\n",
                percentile(parseLatencies, 0.5), percentile(parseLatencies, 0.99));
    std::printf("  of which key press to the synchronisation of the frame that shows it: p50 %.1f ms, p99 %.1f ms\n",
                percentile(syncLatencies, 0.5), percentile(syncLatencies, 0.99));

    std::printf("a frame of the flooding pane, synchronisation to swap: p50 %.1f ms, p99 %.1f ms\n",
                percentile(floodFrames, 0.5), percentile(floodFrames, 0.99));
    std::printf("paint: full 200x60 coloured screen into an image in %.2f ms\n", fullScreenPaintMs());

    kestrune::PTYDaemonSupervisor::shared().stopAllAndShutdown();
    app.reset();
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
    fs::remove_all(scratch);
    return 0;
}
