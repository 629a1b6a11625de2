// The assistant transcript with 2,000 messages, against a list of the same rows drawn with plain
// text delegates, in one run: time from loading the view to its first frame, and frames per
// second while it scrolls 40 points a frame. Offscreen, software scene graph; medians over
// alternating runs.
//
//   AppAssistantTranscriptBench [--runs N] [--frames F]
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Assistant/AssistantEngine.h"
#include "Assistant/AssistantStore.h"
#include "DesignSystem/ThemeModel.h"
#include "MainWindow/WindowModel.h"
#include "Shell/SidebarBinding.h"
#include "Sidebar/AssistantTabController.h"
#include "Sidebar/RightSidebarController.h"
#include "Support/UserDefaults.h"
#include "Voice/SpeechOutput.h"

#include "BenchSupport.h"

using Clock = std::chrono::steady_clock;
using namespace kestrune;
using bench::ms;

namespace {

// The engine is filled with this many messages and the listed rows are checked against the same
// number, so changing it here moves both.
constexpr int messageCount = 2000;

// The engine is constructed with a speech output. This one discards what it is given, so a run
// makes no sound.
class SilentSpeech : public SpeechOutput {
public:
    void speak(const std::string&) override {}
    void stop() override {}
};

// Takes a copy, so the caller's samples keep their order. With an even count it returns the upper
// of the two middle values: for 10, 20, 30, 40 the index is 2 and the result 30. An empty list
// gives 0.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Pumps the event loop until the window has swapped one frame, for at most a second. False means
// that time ran out, so a stalled window slows the bench but cannot hang it.
bool nextFrame(QQuickWindow& window) {
    bool swapped = false;
    auto c = QObject::connect(&window, &QQuickWindow::frameSwapped, [&] { swapped = true; });
    // Connected first, then requested, so the swap cannot be missed. Without the request an
    // unchanged window might draw nothing, and the loop would wait out its full second.
    window.requestUpdate();
    for (auto until = Clock::now() + std::chrono::seconds(1); !swapped && Clock::now() < until;)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    // The slot writes to a local of this call, so the connection has to end before the return; a
    // later frame would otherwise write through a dead reference.
    QObject::disconnect(c);
    return swapped;
}

// Depth first over the visual tree (childItems), not the QObject tree, so it follows what is
// parented on screen. The first match wins, and a null root gives null.
QQuickItem* find(QQuickItem* root, const QString& name) {
    if (!root) return nullptr;
    if (root->objectName() == name) return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = find(child, name)) return found;
    return nullptr;
}

// Frames per second while the list scrolls down by 40 points a frame.
double scrollFPS(QQuickView& view, QQuickItem* list, int frames) {
    // The jump back to the top is drawn before the clock starts, so its cost stays out of the
    // rate.
    list->setProperty("contentY", 0);
    nextFrame(view);
    const auto t0 = Clock::now();
    int painted = 0;
    for (int i = 0; i < frames; ++i) {
        // Setting contentY directly bypasses flicking and its easing, so the distance per frame is
        // fixed: 120 frames cover 4,800 points.
        list->setProperty("contentY", list->property("contentY").toDouble() + 40);
        // Adds 1 for a painted frame and 0 for one that timed out; a timed-out frame still costs
        // its second, which pulls the rate down.
        painted += nextFrame(view);
    }
    return painted / std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Measured {
    double openMs = 0, fps = 0;
    int delegates = 0;
};

// Counts every visual child of the list's contentItem, so anything parented there besides rows is
// included. An item without a contentItem gives 0.
int childCount(QQuickItem* list) {
    auto* content = list->property("contentItem").value<QQuickItem*>();
    return content ? int(content->childItems().size()) : 0;
}

Measured transcript(ThemeModel& theme, int frames) {
    WorkspaceState state;
    // The selected ID below has to equal this space's ID.
    state.spaces = {WorkspaceSpace::make("bench", "bench", "", WorkspaceSpace::Tint::blue, std::nullopt, std::nullopt, false,
                                         std::nullopt, {}, {})};
    state.selectedSpaceID = "bench";
    // Declared before the view, so it is destroyed after it: the QML tree holds a pointer to this
    // model until the view is gone. Building it is not timed.
    WindowModel window(theme, state, false, false);
    Measured r;
    const auto t0 = Clock::now();
    QQuickView view;
    // Has to come before setSource, because initial properties are applied while the root object
    // is being created.
    view.setInitialProperties({{"windowModel", QVariant::fromValue(static_cast<QObject*>(&window))}});
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(360, 800);
    view.setSource(QUrl("qrc:/Kestrune/Sidebar/RightSidebarView.qml"));
    if (view.status() != QQuickView::Ready) {
        std::fprintf(stderr, "sidebar did not load: %s\n", qPrintable(view.errors().value(0).toString()));
        std::exit(1);
    }
    auto* tab = find(view.rootObject(), "AssistantTabView")->property("controller").value<AssistantTabController*>();
    // It is a toggle, so the state is checked first; a blind call could hide the earlier messages.
    // Done before show() and within the timed part, so openMs includes listing them all.
    if (!tab->showEarlier()) tab->toggleEarlier();  // every message listed, not only the last exchanges
    view.show();
    nextFrame(view);
    r.openMs = ms(Clock::now() - t0);
    QQuickItem* list = find(view.rootObject(), "AssistantTranscript");
    r.fps = scrollFPS(view, list, frames);
    // Counted after the scroll, so it shows how many items the list holds once rows have come and
    // gone.
    r.delegates = childCount(list);
    // Checked after the timings and only warned about: the run's numbers are still returned and
    // counted in the medians.
    if (tab->transcript()->count() < messageCount) std::fprintf(stderr, "warning: only %d rows\n", tab->transcript()->count());
    return r;
}

// The model is filled once in main and lent to each run, so filling it is not part of this openMs.
Measured plainText(AssistantTranscriptModel& rows, int frames) {
    Measured r;
    const auto t0 = Clock::now();
    QQuickView view;
    view.setInitialProperties({{"rows", QVariant::fromValue(static_cast<QObject*>(&rows))}});
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    // The same size as the transcript's view, so both lists wrap text to a comparable width and
    // fill the same height.
    view.resize(360, 800);
    view.setSource(QUrl("data:text/plain," + QUrl::toPercentEncoding(R"(import QtQuick
ListView {
    id: list
    property var rows
    model: rows
    spacing: 6
    reuseItems: true
    delegate: Text { required property string text; width: ListView.view.width; wrapMode: Text.Wrap; text: text }
})")));
    if (view.status() != QQuickView::Ready) {
        std::fprintf(stderr, "plain list did not load: %s\n", qPrintable(view.errors().value(0).toString()));
        std::exit(1);
    }
    view.show();
    nextFrame(view);
    r.openMs = ms(Clock::now() - t0);
    // The root object is itself the ListView, so no search by name is needed.
    r.fps = scrollFPS(view, view.rootObject(), frames);
    r.delegates = childCount(view.rootObject());
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5, frames = 120;
    // Stops one short of the end, so a flag always has a value after it; a flag given last is
    // ignored. Zero or a non-number becomes 1.
    for (int i = 1; i + 1 < argc; ++i) {
        std::string a = argv[i];
        if (a == "--runs") runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--frames") frames = std::max(1, std::atoi(argv[++i]));
    }
    // Both variables have to be set before QGuiApplication is constructed, which is when the
    // platform plugin is chosen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    bindSidebarWindow();
    // The override comes before the two settings below, so they are written to the replacement
    // store.
    UserDefaults::overrideStandard(UserDefaults::throwaway());
    UserDefaults::standard().setString(RightSidebarController::tabKey, "assistant");
    UserDefaults::standard().setBool("Kestrune.voiceOrb", false);

    const auto root = std::filesystem::temp_directory_path() / "kestrune-transcript-bench";
    // The folder name is fixed, so what an interrupted run left behind is cleared before the
    // engine gets the path.
    std::filesystem::remove_all(root);
    SilentSpeech speech;
    auto engine = std::make_shared<AssistantEngine>("bench", "bench", "/tmp", root, speech);
    // Even messages are the user's and odd ones the assistant's. Every fifth is long, 400 of the
    // 2,000, and these fall on both roles (0 is the user's, 5 the assistant's), so row heights
    // vary.
    for (int i = 0; i < messageCount; ++i)
        engine->appendExternalMessage(i % 2 ? AssistantMessage::Role::assistant : AssistantMessage::Role::user,
                                      "Message " + std::to_string(i) + (i % 5 == 0 ? ": a longer line that wraps onto a second line in the sidebar's width" : ""));
    // Whatever it is asked for, the factory hands out this one filled engine, so every run opens
    // the same history.
    AssistantStore::shared().factory = [engine](const std::string&, const std::string&, const std::string&) { return engine; };
    ThemeModel::Values values;
    ThemeModel theme(values, false);

    AssistantTranscriptModel rows;
    AssistantTranscriptModel::Inputs in;
    in.messages = engine->messages();
    in.showEarlier = true;
    rows.update(in);

    std::vector<double> opens, fps, plainOpens, plainFPS;
    int delegates = 0, plainDelegates = 0;
    for (int r = 0; r < runs; ++r) {
        // Clears the store before each transcript run, so the view asks for its engine anew.
        AssistantStore::shared().reset();
        Measured t = transcript(theme, frames);
        opens.push_back(t.openMs);
        fps.push_back(t.fps);
        // Overwritten each round: the delegate counts printed at the end are the last run's, not
        // medians.
        delegates = t.delegates;
        Measured p = plainText(rows, frames);
        plainOpens.push_back(p.openMs);
        plainFPS.push_back(p.fps);
        plainDelegates = p.delegates;
    }
    std::filesystem::remove_all(root);
    std::printf("assistant transcript, %d messages all listed, %d runs x %d scroll frames (offscreen, software)\n", messageCount,
                runs, frames);
    std::printf("  open to first frame:  transcript median %.1f ms (target < 150 ms), plain text median %.1f ms\n",
                median(opens), median(plainOpens));
    std::printf("  scrolling:            transcript median %.1f fps (target >= 30), plain text median %.1f fps\n", median(fps),
                median(plainFPS));
    // The two ratios read in opposite directions. Opening in 120 ms against 80 ms gives 1.50,
    // slower than plain text; 30 fps against 60 gives 0.50, slower as well.
    std::printf("  ratios transcript/plain: open %.2f, fps %.2f\n", median(opens) / median(plainOpens),
                median(fps) / median(plainFPS));
    std::printf("  delegates alive after scrolling: transcript %d, plain text %d\n", delegates, plainDelegates);
    // The targets are only printed; missing one does not change the exit status.
    return 0;
}
