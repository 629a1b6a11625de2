// The launch palette with 500 profiles and 500 recent sessions, against a window holding only a
// text field, in one run: time from creating the palette to its first frame, and from a key press
// in the task field to the frame that shows it. Offscreen, software scene graph; medians and p99
// over alternating runs.
//
//   AppLaunchPaletteBench [--runs N] [--keys K]
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QKeyEvent>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "TopBar/LaunchPaletteController.h"

#include "BenchSupport.h"

using Clock = std::chrono::steady_clock;
using bench::ms, bench::percentile;

namespace {

// Each profile and session gets its own id from the loop index, so none repeats. Kinds cycle
// through the six agents, so index 7 is codex (7 % 6 = 1). Only the last profile, 499, is a
// terminal; the cycle would have made it codex too.
kestrune::LaunchPaletteController::Inputs manyInputs() {
    using K = kestrune::AgentPane::Kind;
    const K kinds[] = {K::claude, K::codex, K::kimi, K::grok, K::opencode, K::hermes};
    kestrune::LaunchPaletteController::Inputs in;
    for (int i = 0; i < 500; ++i) {
        kestrune::AgentLaunchProfile p;
        p.id = "profile-" + std::to_string(i);
        p.name = "Profile " + std::to_string(i);
        p.kind = i == 499 ? K::terminal : kinds[i % 6];
        in.profiles.push_back(p);
        kestrune::AgentSessionRecord r;
        r.id = "session-" + std::to_string(i);
        r.title = "  earlier task number " + std::to_string(i) + "  ";
        in.recents.push_back(r);
    }
    in.onLaunch = [](const kestrune::TaskLaunchRequest&) {};
    in.onCancel = [] {};
    return in;
}

// Waits for the window's next frame; false when none comes within a second.
bool nextFrame(QQuickWindow& window) {
    // The handler writes to this local by reference, so the connection must be cut before
    // returning, on timeout as well. The update request makes a frame due even when nothing in the
    // scene changed.
    bool swapped = false;
    auto c = QObject::connect(&window, &QQuickWindow::frameSwapped, [&] { swapped = true; });
    window.requestUpdate();
    for (auto until = Clock::now() + std::chrono::seconds(1); !swapped && Clock::now() < until;)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    QObject::disconnect(c);
    return swapped;
}

// Member order matters: members are destroyed in reverse, so the view and its QML go before the
// controller they hold by raw pointer. Moving a Shown keeps that pointer valid, since the
// controller stays at its heap address.
struct Shown {
    std::unique_ptr<kestrune::LaunchPaletteController> controller;
    std::unique_ptr<QQuickView> view;
    double openMs = 0;
};

Shown showPalette() {
    Shown s;
    // Started before the inputs are built, so filling the 1000 records counts towards the opening
    // time.
    auto t0 = Clock::now();
    s.controller = std::make_unique<kestrune::LaunchPaletteController>(manyInputs());
    s.view = std::make_unique<QQuickView>();
    // Must precede setSource, which creates the root object and applies these properties to it.
    s.view->setInitialProperties({{"controller", QVariant::fromValue(s.controller.get())}});
    s.view->setResizeMode(QQuickView::SizeRootObjectToView);
    s.view->resize(1200, 900);
    s.view->setSource(QUrl("qrc:/Kestrune/TopBar/LaunchPaletteView.qml"));
    // A qrc source loads synchronously, so the status is already final here.
    if (s.view->status() != QQuickView::Ready) {
        std::fprintf(stderr, "palette did not load: %s\n", qPrintable(s.view->errors().value(0).toString()));
        std::exit(1);
    }
    s.view->show();
    nextFrame(*s.view);
    s.openMs = ms(Clock::now() - t0);
    return s;
}

std::unique_ptr<QQuickView> showField() {
    auto view = std::make_unique<QQuickView>();
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->resize(1200, 900);
    // The %0A is the line break that QML needs between the import and the object.
    view->setSource(QUrl("data:text/plain,import QtQuick.Controls%0ATextField { focus: true; width: 500 }"));
    view->show();
    nextFrame(*view);
    if (auto* field = view->rootObject()) field->forceActiveFocus();
    return view;
}

// Sends K letters, cycling a to z (key 27 is 'a' again), straight to the window, which passes them
// to its focused item. Press, release and the wait for a frame are all inside the timing. A key
// with no frame in time gives no sample, though its letter was still sent, so the result can be
// shorter than `keys`.
std::vector<double> typeKeys(QQuickView& view, int keys) {
    std::vector<double> out;
    for (int i = 0; i < keys; ++i) {
        auto t0 = Clock::now();
        QString text(QChar('a' + i % 26));
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A + i % 26, Qt::NoModifier, text);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_A + i % 26, Qt::NoModifier, text);
        QCoreApplication::sendEvent(&view, &press);
        QCoreApplication::sendEvent(&view, &release);
        if (!nextFrame(view)) continue;
        out.push_back(ms(Clock::now() - t0));
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5, keys = 60;
    // An option in last place has no value and is ignored. Text that is not a number reads as 0
    // and is raised to 1.
    for (int i = 1; i + 1 < argc; ++i) {
        std::string a = argv[i];
        if (a == "--runs") runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--keys") keys = std::max(1, std::atoi(argv[++i]));
    }
    // Both variables must be set before the application object, which picks its platform plugin on
    // construction.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);

    std::vector<double> opens, paletteKeys, fieldKeys;
    for (int r = 0; r < runs; ++r) {
        // Lives until the end of the iteration, so the palette stays open while the bare field is
        // measured.
        Shown palette = showPalette();
        opens.push_back(palette.openMs);
        auto p = typeKeys(*palette.view, keys);
        // Key samples are pooled over the runs: the defaults give up to 5 x 60 = 300 per window,
        // but only 5 opening times.
        paletteKeys.insert(paletteKeys.end(), p.begin(), p.end());
        auto field = showField();
        auto f = typeKeys(*field, keys);
        fieldKeys.insert(fieldKeys.end(), f.begin(), f.end());
        // One character per key is expected, dropped frames included. A mismatch only warns; the
        // samples stay in the figures.
        if (palette.controller->task().size() != size_t(keys)) std::fprintf(stderr, "warning: the task field missed keys\n");
    }
    std::printf("launch palette, 500 profiles and 500 recent sessions, %d runs x %d keys (offscreen, software)\n", runs, keys);
    std::printf("  open to first frame:            median %.1f ms\n", percentile(opens, 0.5));
    std::printf("  key to painted frame, palette:  median %.2f ms  p99 %.2f ms  (target < 16 ms)\n",
                percentile(paletteKeys, 0.5), percentile(paletteKeys, 0.99));
    std::printf("  key to painted frame, bare field: median %.2f ms  p99 %.2f ms\n", percentile(fieldKeys, 0.5),
                percentile(fieldKeys, 0.99));
    std::printf("  ratio palette/field (median): %.2f\n", percentile(paletteKeys, 0.5) / percentile(fieldKeys, 0.5));
    return 0;
}
