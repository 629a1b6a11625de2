// The GUI thread's longest stall during a sidebar drag (120 steps and the release) and during 20
// pane closes through the automation layer, in a window of the sample workspaces with 60 more agent panes (so
// every settings write carries a realistic workspace state) whose panes each have 3 git checkpoints.
//
// Each scenario runs twice in one process: "inline", what the application did before (each drag
// step stored the width at once; each close removed the pane's checkpoints with git and wrote
// the settings file with fsync, on the GUI thread), and "deferred", the application as it is (a
// drag stores its width on release; checkpoints go through the checkpoint queue; settings are
// written off the GUI thread, once per turn of the event loop). A step is one user action plus
// the turn of the event loop after it; the stall is the longest step. Medians of the runs.
//
//   AppGuiStallBench [--runs N]
#include <QGuiApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "Automation/AppActions.h"
#include "DesignSystem/ThemeModel.h"
#include "Git/GitCheckpoint.h"
#include "MainWindow/SidebarResizeDrag.h"
#include "MainWindow/WindowModel.h"
#include "MainWindow/WorkspaceStore.h"
#include "Platform/QtScheduler.h"
#include "Support/AtomicFile.h"
#include "Support/UserDefaults.h"
#include "Workspace/WorkspaceState.h"

#include "BenchSupport.h"

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;
using namespace kestrune;
using bench::median, bench::ms;

namespace {

void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

// Times one action and the turn of the event loop after it.
template <class F>
double step(F action) {
    auto start = SteadyClock::now();
    action();
    QCoreApplication::processEvents();
    return ms(SteadyClock::now() - start);
}

// The sample workspaces, each with 5 more tabs of 4 agent panes, all in one repository.
WorkspaceState bigState(const fs::path& repo) {
    WorkspaceState s = WorkspaceState::preview();
    for (size_t w = 0; w < s.spaces.size(); ++w) {
        s.spaces[w].path = repo.string();
        s.selectedSpaceID = s.spaces[w].id;
        for (int t = 0; t < 5; ++t) {
            s.addTab("Tab " + std::to_string(t));
            for (int p = 0; p < 4; ++p)
                s.addAgentPane(AgentPane::Kind::claude, false, std::nullopt, std::nullopt,
                               "Agent " + std::to_string(p));
        }
    }
    return s;
}

struct Stalls {
    double drag = 0, closes = 0;
};

Stalls scenario(const fs::path& root, const fs::path& repo, bool deferred) {
    auto defaults = std::make_shared<UserDefaults>(root / ("defaults-" + std::to_string(deferred)) / "d.json", true);
    UserDefaults::overrideStandard(defaults);
    if (deferred) defaults->deferWrites(&QtScheduler::shared());
    ThemeModel theme{ThemeModel::Values{}, false};
    WorkspaceState state = bigState(repo);
    auto window = std::make_unique<WindowModel>(theme, state, false, true);
    AppActions actions(QtScheduler::shared());
    actions.bind(*window);
    // Three checkpoints of each pane to be closed.
    std::vector<std::string> closing;
    for (const auto& space : window->state().spaces)
        for (const auto& tab : space.tabs)
            for (const auto& pane : tab.panes)
                if (closing.size() < 20) closing.push_back(pane.id);
    for (const auto& id : closing)
        for (int i = 0; i < 3; ++i) {
            fs::path file = repo / ("work-" + id + ".txt");
            (void)files::writeAtomically(file, std::to_string(i));
            (void)GitCheckpoint::capture(id, "turn " + std::to_string(i), repo.string());
        }
    QCoreApplication::processEvents();

    Stalls out;
    SidebarResizeDrag drag;
    drag.setWindowModel(window.get());
    for (int i = 0; i <= 120; ++i) {
        double width = 320 + i * 3;
        out.drag = std::max(out.drag, step([&] {
            if (deferred) drag.dragChanged(-(width - 320));
            else window->setRightSidebarWidth(width);  // what each drag step did
        }));
    }
    out.drag = std::max(out.drag, step([&] {
        if (deferred) drag.dragEnded();
    }));

    for (const auto& id : closing)
        out.closes = std::max(out.closes, step([&] {
            if (!deferred) {
                // What a close did beside its state change: git on the GUI thread, and a write
                // of the whole domain with fsync.
                GitCheckpoint::deleteAll(id, repo.string());
            }
            (void)actions.closePane(id);
        }));
    window.reset();
    defaults->deferWrites(nullptr);
    UserDefaults::overrideStandard(nullptr);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    char tmpl[] = "/tmp/kestrune-stallbench-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    fs::path root = tmpl;
    ::setenv("KESTRUNE_ROOT", (root / "instance").c_str(), 1);
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    int qargc = 1;
    QGuiApplication app(qargc, argv);

    std::vector<double> dragInline, dragDeferred, closeInline, closeDeferred;
    for (int r = 0; r < runs; ++r) {
        for (bool deferred : {false, true}) {
            fs::path repo = root / ("repo-" + std::to_string(r) + "-" + std::to_string(deferred));
            fs::create_directories(repo);
            run("cd '" + repo.string() + "' && git init -q && git -c user.email=b@example.invalid -c user.name=B "
                "commit -q --allow-empty -m init");
            Stalls result = scenario(root / std::to_string(r), repo, deferred);
            (deferred ? dragDeferred : dragInline).push_back(result.drag);
            (deferred ? closeDeferred : closeInline).push_back(result.closes);
        }
    }
    std::printf("GUI thread's longest stall, median of %d runs (60 agent panes in the window)\n", runs);
    std::printf("  sidebar drag, 121 steps and the release:  inline %7.2f ms   deferred %7.2f ms   ratio %.1fx\n",
                median(dragInline), median(dragDeferred), median(dragInline) / std::max(median(dragDeferred), 1e-3));
    std::printf("  20 pane closes (automation closePane):    inline %7.2f ms   deferred %7.2f ms   ratio %.1fx\n",
                median(closeInline), median(closeDeferred), median(closeInline) / std::max(median(closeDeferred), 1e-3));
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
