// The GUI-thread work of one status tick with 100 agent panes that report through hooks and 20
// panes classified from their screens: the status centre draining 100 status files into the
// window (status applied, session records updated) and screen inference classifying the last 15
// lines of 20 live terminal screens. Each tick is timed against a tick of an empty window in the
// same run; medians of the runs are reported, with the 5 ms budget.
//
//   AppStatusTickBench [--runs N]
#include <QGuiApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "DesignSystem/ThemeModel.h"
#include "MainWindow/WindowModel.h"
#include "Panes/AgentStatusCenter.h"
#include "Panes/AgentStatusHandler.h"
#include "Panes/ScreenStatusInference.h"
#include "Panes/SessionRegistry.h"
#include "Panes/TerminalHost.h"
#include "Panes/PaneTerminalView.h"
#include "Support/AtomicFile.h"
#include "Workspace/WorkspaceState.h"

#include "BenchSupport.h"

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;
using namespace kestrune;
using bench::median, bench::ms;

namespace {

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

const char* busyScreen =
    "Aider v0.82.1\r\nMain model: anthropic/claude-sonnet-4 with diff edit format\r\n"
    "Git repo: .git with 214 files\r\nRepo-map: using 4096 tokens, auto refresh\r\n"
    "> fix the off-by-one in the pager\r\n\r\nsrc/pager.py\r\n";
const char* askScreen = "Add file to the chat? (Y)es/(N)o/(D)on't ask again [Yes]:\r\n";

// One window of `hooked` Claude panes and `inferred` terminal panes running an agent by hand.
struct Window {
    WorkspaceState state = WorkspaceState::preview();
    std::unique_ptr<ThemeModel> theme;
    std::unique_ptr<WindowModel> window;
    std::vector<std::string> hookedIDs, inferredIDs;
    std::vector<std::unique_ptr<TerminalHost>> hosts;
    std::unique_ptr<SessionRegistry> sessions;
    std::unique_ptr<AgentStatusCenter> center;
    std::unique_ptr<ScreenStatusInference> inference;
    AgentStatusHandler* handler = nullptr;
    int emitted = 0;

    Window(const fs::path& root, int hooked, int inferred) {
        for (auto& space : state.spaces)
            for (auto& tab : space.tabs) tab.panes.clear();
        sessions = std::make_unique<SessionRegistry>(AgentSessionStore(root / "agent-sessions.json"), std::getenv("NOPERSIST") == nullptr);
        sessions->discoveryDelays = {};
        for (int i = 0; i < hooked; ++i) {
            auto id = state.addAgentPane(AgentPane::Kind::claude, false, std::nullopt, std::nullopt, "Agent " + std::to_string(i));
            hookedIDs.push_back(id);
            sessions->recordLaunch({id, "claude", AgentPane::Kind::claude, "/work/p" + std::to_string(i % 10),
                                    std::nullopt, std::string("task"), std::nullopt, false});
        }
        for (int i = 0; i < inferred; ++i) {
            auto id = state.addAgentPane(AgentPane::Kind::terminal, false, std::nullopt, std::nullopt, std::nullopt);
            inferredIDs.push_back(id);
            auto host = std::make_unique<TerminalHost>(QString::fromStdString(id));
            host->terminalView()->feed(i % 2 ? busyScreen : std::string(busyScreen) + askScreen);
            hosts.push_back(std::move(host));
        }
        theme = ThemeModel::loadFromDefaults();
        // The window that owns the state: statuses reach it through its own handler.
        window = std::make_unique<WindowModel>(*theme, state, false, true);
        center = std::make_unique<AgentStatusCenter>(root, root / "memory-server.json", root / "opencode/plugin/kestrune.js");
        handler = &window->statusHandler();
        handler->sessions = sessions.get();
        handler->announcer = nullptr;
        center->onStatus = [this](const std::string& id, AgentPane::Status s) { handler->handle(id, s); };
        if (auto started = center->start(); !started) std::fprintf(stderr, "start: %s\n", started.error().c_str());

        inference = std::make_unique<ScreenStatusInference>(AgentDetectionCatalog::bundled());
        handler->inference = inference.get();
        inference->panePIDs = [this] {
            std::vector<ScreenStatusInference::PanePID> out;
            int pid = 1000;
            for (const auto& id : hookedIDs) out.push_back({id, pid++});
            for (const auto& id : inferredIDs) out.push_back({id, pid++});
            return out;
        };
        inference->commandBasenames = [](int32_t) { return std::set<std::string>{"zsh", "aider"}; };
        inference->screenTail = [this](const std::string& id) -> std::optional<std::string> {
            for (auto& h : hosts)
                if (h->paneID().toStdString() == id) return h->readScreen(ScreenStatusInference::screenLines);
            return std::nullopt;
        };
        inference->isHookCovered = [this](const std::string& id) { return center->hookCoveredPanes().count(id) > 0; };
        inference->emit = [this](const std::string& id, AgentPane::Status s) {
            ++emitted;
            handler->handle(id, s);
        };
        inference->isActive = [] { return true; };
    }

    // What agents do between ticks: every hooked pane writes a status word.
    void agentsReport(const char* word) {
        for (const auto& id : hookedIDs) (void)files::writeAtomically(center->statusDirectory / id, std::string(word) + " " + center->statusToken(id));
    }
    // The GUI-thread part of one tick.
    double drainMs = 0, pollMs = 0, flushMs = 0;
    double tick() {
        // Reading and removing the files runs on the centre's worker thread: not GUI work.
        auto reports = AgentStatusCenter::collectStatusFiles(center->statusDirectory);
        auto start = SteadyClock::now();
        center->deliver(reports);
        auto drained = SteadyClock::now();
        inference->poll();
        auto polled = SteadyClock::now();
        QCoreApplication::processEvents();  // the window's refresh and the saves the tick queued
        drainMs = ms(drained - start);
        pollMs = ms(polled - drained);
        flushMs = ms(SteadyClock::now() - polled);
        return ms(SteadyClock::now() - start);
    }
};

}  // namespace

int main(int argc, char** argv) {
    int runs = 15;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    std::string tmpl = (fs::temp_directory_path() / "kestrune-status-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return 2;
    fs::path scratch = tmpl;
    ::setenv("HOME", (scratch / "home").c_str(), 1);
    ::setenv("KESTRUNE_ROOT", (scratch / "root").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);

    Window full(scratch / "full", 100, 20);
    Window empty(scratch / "empty", 0, 0);
    // Warm up: the hooked panes become hook-covered and the inferred ones recognised.
    full.agentsReport("running");
    full.tick();
    full.tick();
    empty.tick();

    std::vector<double> ticks, baseline, drains, polls, flushes;
    const char* words[] = {"done", "running"};
    for (int r = 0; r < runs; ++r) {
        full.agentsReport(words[r % 2]);
        ticks.push_back(full.tick());
        drains.push_back(full.drainMs);
        polls.push_back(full.pollMs);
        flushes.push_back(full.flushMs);
        baseline.push_back(empty.tick());
    }
    std::printf("status tick, 100 hooked + 20 inferred panes: median %.2f ms, p90 %.2f ms (budget 5 ms)\n", median(ticks),
                percentile(ticks, 0.9));
    std::printf("  of which statuses applied %.2f ms, screen classification %.2f ms, window refresh and saves %.2f ms\n",
                median(drains), median(polls), median(flushes));
    std::printf("reference tick, empty window:              median %.3f ms\n", median(baseline));
    std::printf("runs %d; statuses applied per tick: 100 from hooks; inferred reports so far: %d\n", runs, full.emitted);
    std::error_code ec;
    fs::remove_all(scratch, ec);
    return 0;
}
