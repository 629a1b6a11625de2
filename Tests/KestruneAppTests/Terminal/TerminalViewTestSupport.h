#pragma once
// The terminal item in a window of its own, and real programs on a pseudo-terminal, for the
// terminal's view tests.
#include <QGuiApplication>
#include <QQuickWindow>
#include <QTest>
#include <algorithm>
#include <csignal>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "Platform/TerminalView.h"
#include "TestSupport.h"

namespace kestrune {

// One application for every test file of the program.
inline QGuiApplication& app() {
    if (auto* running = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return *running;
    static int argc = 1;
    static char name[] = "tests";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* a = new QGuiApplication(argc, argv);
    return *a;
}

class RecordingView : public TerminalView {
public:
    std::string typed, replies;
    std::vector<std::pair<int, int>> sizes;
    QString title;

protected:
    void sendToProgram(std::string_view bytes, bool isReply) override { (isReply ? replies : typed).append(bytes); }
    void terminalSizeChanged(int cols, int rows) override { sizes.emplace_back(cols, rows); }
    void terminalTitleChanged(const QString& t) override { title = t; }
};

inline void pump(int ms = 40) {
    QTest::qWait(ms);
    app().processEvents();
}

// A window that shows one terminal item and takes the keyboard.
class TerminalWindow {
public:
    QQuickWindow window;
    explicit TerminalWindow(TerminalView& view) {
        view.setParentItem(window.contentItem());
        window.resize(std::max(1, int(view.width())), std::max(1, int(view.height())));
        window.show();
        window.requestActivate();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        view.forceActiveFocus();
    }
    QPoint at(const TerminalView& view, QPoint p) const { return view.mapToScene(p).toPoint(); }
};

// Left-button presses, moves and releases stamped with the times a test gives them, as the window
// system stamps its events, and handled at once. QTest puts a double-click interval of event time
// after each release it sends, so double and triple clicks (and a drag that goes on from one) are
// sent with this; QTest's next event comes an interval after the last of these.
class TimedMouse {
public:
    explicit TimedMouse(QQuickWindow& window) : window_(window), at_(QTest::lastMouseTimestamp + QTest::mouseDoubleClickInterval) {}
    // Going on from the time given, or from QTest's next if that is later: none goes back.
    TimedMouse(QQuickWindow& window, int from) : window_(window), at_(std::max(from, QTest::lastMouseTimestamp + QTest::mouseDoubleClickInterval)) {}
    ~TimedMouse() { QTest::lastMouseTimestamp = at_ + QTest::mouseDoubleClickInterval; }
    TimedMouse(const TimedMouse&) = delete;
    TimedMouse& operator=(const TimedMouse&) = delete;
    // Each `after` milliseconds of event time after the event before.
    void press(QPoint p, int after = 10) { send(p, QEvent::MouseButtonPress, Qt::LeftButton, after); }
    void move(QPoint p, int after = 10) { send(p, QEvent::MouseMove, pressed_, after); }
    void release(QPoint p, int after = 10) { send(p, QEvent::MouseButtonRelease, Qt::NoButton, after); }
    void click(QPoint p, int after = 10) {
        press(p, after);
        release(p, 1);
    }
    void clicks(QPoint p, int n) {
        for (int i = 0; i < n; ++i) click(p);
    }
    // The time the last event carried.
    int at() const { return at_; }
    // The window system's clock, as it stamps its events: X's is the monotonic clock in
    // milliseconds.
    static int clock() {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<int>((int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000) & 0x7fffffff);
    }

private:
    void send(QPoint p, QEvent::Type type, Qt::MouseButtons buttons, int after) {
        at_ += after;
        pressed_ = buttons;
        qt_handleMouseEvent(&window_, p, window_.mapToGlobal(QPointF(p)), buttons,
                            type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, type, Qt::NoModifier, at_);
    }
    QQuickWindow& window_;
    int at_;
    Qt::MouseButtons pressed_;
};

// Real programs through a real pseudo-terminal.
class PTYProgram {
public:
    PTYProgram(TerminalView& view, std::vector<std::string> argv) : view_(view) {
        winsize ws{static_cast<unsigned short>(view.rows()), static_cast<unsigned short>(view.columns()), 0, 0};
        pid_ = forkpty(&master_, nullptr, nullptr, &ws);
        if (pid_ == 0) {
            setenv("TERM", "xterm-256color", 1);
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
    }
    ~PTYProgram() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    void write(std::string_view bytes) { (void)!::write(master_, bytes.data(), bytes.size()); }
    // Reads output into the view until the screen shows `text` or time runs out.
    bool waitFor(const std::string& text, int ms = 10000) {
        return testing::waitUntil(
            [&] {
                pollfd p{master_, POLLIN, 0};
                while (poll(&p, 1, 20) > 0) {
                    char buf[8192];
                    ssize_t n = read(master_, buf, sizeof buf);
                    if (n <= 0) break;
                    view_.feed(std::string_view(buf, static_cast<size_t>(n)));
                }
                for (auto& line : view_.emulator().screenLines())
                    if (line.find(text) != std::string::npos) return true;
                return false;
            },
            std::chrono::milliseconds(ms), std::chrono::milliseconds(5));
    }

private:
    TerminalView& view_;
    int master_ = -1;
    pid_t pid_ = -1;
};

class ForwardingView : public RecordingView {
public:
    PTYProgram* program = nullptr;

protected:
    void sendToProgram(std::string_view bytes, bool isReply) override {
        RecordingView::sendToProgram(bytes, isReply);
        if (program) program->write(bytes);
    }
};

}  // namespace kestrune
