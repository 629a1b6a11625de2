// Time to first paint of the diff pane over a diff of 20,000 changed lines, against the same
// ListView over 20,000 plain text lines in the same run, and the frame time of scrolling both a
// screen at a time. Offscreen, software renderer; medians of the runs.
//
//   QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software AppDiffPaneBench [--runs N]
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringListModel>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "Review/DiffPaneController.h"
#include "Review/DiffRowsModel.h"
#include "Review/ForgeService.h"
#include "Review/GitWorktree.h"
#include "Support/AtomicFile.h"

#include "BenchSupport.h"

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;
using namespace kestrune;
using bench::median, bench::ms;

namespace {

// The message names only the subcommand, taken from args.front(), so args must not be empty.
bool git(const fs::path& cwd, std::vector<std::string> args) {
    auto out = GitWorktree::run(args, cwd.string());
    if (!out) std::fprintf(stderr, "git %s: %s\n", args.front().c_str(), out.error().description.c_str());
    return out.has_value();
}

// 100 files of 100 lines each, every line rewritten in the worktree: 10,000 deletions and
// 10,000 additions.
std::optional<std::pair<std::string, std::string>> makeRepo(const fs::path& root) {
    const fs::path repo = root / "repo";
    fs::create_directories(repo);
    // The branch name and the identity are set for this repository, so the commit below does not
    // depend on the user's own git configuration.
    if (!git(repo, {"init", "-q", "-b", "main"}) || !git(repo, {"config", "user.email", "bench@kestrune.invalid"}) ||
        !git(repo, {"config", "user.name", "bench"}))
        return std::nullopt;
    auto fileText = [](int file, const char* word) {
        std::string text;
        for (int line = 0; line < 100; ++line)
            text += "    value_" + std::to_string(file) + "_" + std::to_string(line) + " = " + word + "(" +
                    std::to_string(line * 7) + ");\n";
        return text;
    };
    for (int f = 0; f < 100; ++f)
        (void)files::writeAtomically(repo / ("src/module" + std::to_string(f) + ".c"), fileText(f, "compute"));
    // The commit has to exist before the worktree is created: it is what the worktree checks out
    // and what the rewritten files are compared with.
    if (!git(repo, {"add", "."}) || !git(repo, {"commit", "-q", "-m", "init"})) return std::nullopt;
    auto wt = GitWorktree::create(repo.string(), "bench", root / "worktrees");
    if (!wt) return std::nullopt;
    // Written to the worktree only and left uncommitted; the main checkout keeps the first
    // version.
    for (int f = 0; f < 100; ++f)
        (void)files::writeAtomically(fs::path(*wt) / ("src/module" + std::to_string(f) + ".c"), fileText(f, "recompute"));
    // The repository comes first and the worktree second; main hands them to the controller the
    // other way round.
    return std::make_pair(repo.string(), *wt);
}

// Both are in milliseconds. firstPaint is a single sample, while scrollFrame is already the median
// of 40 steps, so main prints a median of medians for scrolling.
struct Timing {
    double firstPaint;
    double scrollFrame;
};

// Builds the item into a fresh window and times the first frame, then a screen-at-a-time scroll.
Timing measure(const std::function<QQuickItem*()>& make) {
    QQuickWindow window;
    window.resize(900, 700);
    bool painted = false;
    QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] { painted = true; });
    // Started before make(), so creating the items counts. Compiling the QML does not: main has
    // both components ready before the first run.
    const auto start = SteadyClock::now();
    QQuickItem* item = make();
    // This sets the visual parent, not the owner, which is why the item is deleted by hand at the
    // end.
    item->setParentItem(window.contentItem());
    // Sized before the window shows, so the first frame already lays out the full 900 by 700
    // points.
    item->setSize(window.size());
    window.show();
    while (!painted) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double first = ms(SteadyClock::now() - start);

    // The diff pane wraps its list in other items, so the list is looked up by name; the plain
    // view's root is the list itself.
    QQuickItem* list = item->objectName() == "DiffPaneView" ? item->findChild<QQuickItem*>("DiffList") : item;
    std::vector<double> frames;
    // Positions are absolute, from 600 to 24,000. A step is a little less than the window's 700
    // points, so most rows in each frame are new.
    for (int step = 1; step <= 40; ++step) {
        // Cleared before the position changes; left true from the previous frame, it would end the
        // wait at once and time nothing.
        painted = false;
        const auto t = SteadyClock::now();
        list->setProperty("contentY", step * 600.0);
        window.requestUpdate();
        while (!painted) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        frames.push_back(ms(SteadyClock::now() - t));
    }
    // Deleted while the window still exists, so each run starts with a new item in a new window.
    delete item;
    return {first, median(frames)};
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 7;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    // The graphics API has to be chosen before the first QQuickWindow is created.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);

    // The process ID keeps benches running at the same time out of each other's folders.
    const fs::path root = fs::temp_directory_path() / ("kestrune-diff-bench-" + std::to_string(::getpid()));
    auto paths = makeRepo(root);
    if (!paths) return 1;
    DiffPaneController pane("bench", paths->second, paths->first);
    // An hour, far longer than a run, so that polling does not fall into the timings.
    pane.pollMilliseconds = 3600 * 1000;
    pane.appear();
    const auto loadStart = SteadyClock::now();
    // The result reaches the pane through the event loop, so events are pumped while waiting. All
    // 100 rewritten files have to appear, within 60 seconds.
    while (pane.fileCount() != 100 && SteadyClock::now() - loadStart < std::chrono::seconds(60))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (pane.fileCount() != 100) {
        std::fprintf(stderr, "the diff did not load\n");
        return 1;
    }
    const double loadMs = ms(SteadyClock::now() - loadStart);
    // Summed from the loaded files, not assumed; it also sets the plain list's length below, so
    // both lists show the same number of changed lines.
    int changed = 0;
    for (const auto& f : pane.files()) changed += static_cast<int>(f.additions() + f.deletions());
    std::printf("diff: %d files, %d changed lines, %d rows; git + parse off the GUI thread: %.0f ms\n",
                pane.fileCount(), changed, pane.rows()->rowCount(), loadMs);

    QStringList plain;
    for (int i = 0; i < changed; ++i) plain << QString("+    value_%1 = recompute(%2);").arg(i).arg(i * 7);
    QStringListModel plainModel(plain);

    // One engine and two compiled components serve every run, so later runs only create new items
    // from them.
    QQmlEngine engine;
    QQmlComponent diffView(&engine, QUrl("qrc:/Kestrune/Review/DiffPaneView.qml"));
    QQmlComponent plainView(&engine);
    plainView.setData("import QtQuick\n"
                      "ListView { clip: true; delegate: Text { required property string display; width: ListView.view.width;"
                      " text: display; font.family: 'monospace'; font.pixelSize: 12 } }",
                      QUrl());
    // Both error strings are printed; the one for the component that did load is empty.
    if (!diffView.isReady() || !plainView.isReady()) {
        std::fprintf(stderr, "%s%s\n", qPrintable(diffView.errorString()), qPrintable(plainView.errorString()));
        return 1;
    }
    std::vector<double> diffFirst, plainFirst, diffScroll, plainScroll;
    // The loaded pane and the plain model are reused in every run, so first paint covers building
    // and drawing the view, not git or parsing. Each run measures both, so drift in the machine's
    // speed reaches both.
    for (int run = 0; run < runs; ++run) {
        Timing d = measure([&] {
            return qobject_cast<QQuickItem*>(diffView.createWithInitialProperties({{"controller", QVariant::fromValue<QObject*>(&pane)}}));
        });
        Timing p = measure([&] {
            return qobject_cast<QQuickItem*>(plainView.createWithInitialProperties({{"model", QVariant::fromValue<QObject*>(&plainModel)}}));
        });
        diffFirst.push_back(d.firstPaint), diffScroll.push_back(d.scrollFrame);
        plainFirst.push_back(p.firstPaint), plainScroll.push_back(p.scrollFrame);
    }
    // A ratio above 1 means the diff pane is slower: 30 ms against 20 ms gives 1.50.
    std::printf("first paint, median of %d: diff pane %.1f ms, plain list %.1f ms (ratio %.2f)\n", runs, median(diffFirst),
                median(plainFirst), median(diffFirst) / median(plainFirst));
    std::printf("scroll frame (a screen per frame), median: diff pane %.2f ms, plain list %.2f ms (ratio %.2f)\n",
                median(diffScroll), median(plainScroll), median(diffScroll) / median(plainScroll));
    std::error_code ec;
    // With an error code this overload reports a failed removal instead of throwing, so leftover
    // files do not turn a finished bench into a failure.
    fs::remove_all(root, ec);
    return 0;
}
