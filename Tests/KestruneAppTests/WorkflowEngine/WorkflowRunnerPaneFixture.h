#pragma once
// The runner's pane fixtures: fake agents (scripts named like the agent programs, first on PATH)
// or the real claude in real panes through the real daemon, driven by the window's pane driver.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include <QTcpServer>

#include "../AgentPanes/AgentPanesTestSupport.h"
#include "Agents/AgentStatusArtifacts.h"
#include "LoopbackModelService.h"
#include "RealAgents.h"
#include "Support/AppPaths.h"
#include "DesignSystem/ThemeModel.h"
#include "MainWindow/AttentionRoster.h"
#include "MainWindow/WindowModel.h"
#include "MainWindow/WorkspaceStore.h"
#include "Panes/AgentStatusCenter.h"
#include "Panes/AgentStatusHandler.h"
#include "Panes/AttentionAcks.h"
#include "Panes/BlockedNotifier.h"
#include "Panes/PaneHostStore.h"
#include "Panes/SessionRegistry.h"
#include "Panes/TerminalHost.h"
#include "Memory/MemoryServerConfig.h"
#include "Support/JSON.h"
#include "Support/UUID.h"
#include <set>
#include "Workflow/WorkflowStore.h"
#include "Shell/WindowPaneDriver.h"
#include "WorkflowEngine/WorkflowProviderReadiness.h"
#include "WorkflowEngine/WorkflowRunner.h"

namespace kestrune {
namespace {

// Like an agent program: turns bracketed paste on, as they do; works on its opening task, then on
// each text typed into it; reports running and done through its status file; answers
// "reply <n> for <node>" on a cleared screen, or into its transcript, whose session it reports
// at its start as claude's SessionStart hook does.
// FAKE_SLOW_NODE makes that node's turn take FAKE_SLOW_SECONDS, or last until the file
// FAKE_RELEASE names exists; a turn whose text has the word ASK stops at a question, reported
// blocked, until a line answers it. From the turn FAKE_DEAF_TURN on it takes no more turns: it
// keeps what it was given in "deaf" and says nothing, as a program whose input went astray.
std::string workflowAgentScript() {
    return R"SH(#!/bin/bash
printf '%s\n' "$@" > "$FAKE_AGENT_LOG/args-$KESTRUNE_PANE_ID"
printf '\033[?2004h'
status() { [ -n "$KESTRUNE_STATUS_DIR" ] && printf '%s %s' "$1" "$KESTRUNE_STATUS_TOKEN" > "$KESTRUNE_STATUS_DIR/$KESTRUNE_PANE_ID"; }
turn() {
  if [ -n "$FAKE_DEAF_TURN" ] && [ $(( $(cat "$FAKE_AGENT_LOG/count" 2>/dev/null || echo 0) + 1 )) -ge "$FAKE_DEAF_TURN" ]; then
    printf '%s\n' "$1" >> "$FAKE_AGENT_LOG/deaf"
    return
  fi
  status running
  n=$(cat "$FAKE_AGENT_LOG/count" 2>/dev/null || echo 0); n=$((n+1)); echo $n > "$FAKE_AGENT_LOG/count"
  printf '%s' "$1" > "$FAKE_AGENT_LOG/brief-$n"
  node=$(printf '%s' "$1" | sed -n 's/^do \([a-z]*\)$/\1/p' | head -1)
  echo "$node" >> "$FAKE_AGENT_LOG/turns"
  if printf '%s' "$1" | grep -qw ASK; then
    status blocked
    echo "Do you want to proceed?"
    IFS= read -r answer
    status running
  fi
  if [ -n "$FAKE_SLOW_NODE" ] && [ "$node" = "$FAKE_SLOW_NODE" ]; then
    if [ -n "$FAKE_RELEASE" ]; then until [ -e "$FAKE_RELEASE" ]; do sleep 0.1; done; else sleep "${FAKE_SLOW_SECONDS:-3}"; fi
  else sleep 0.2; fi
  printf '\033[2J\033[H'
  if [ -n "$FAKE_TRANSCRIPT" ]; then
    dir="$HOME/.claude/projects/$(printf '%s' "$PWD" | sed 's/[^A-Za-z0-9]/-/g')"
    mkdir -p "$dir"
    printf '{"type":"assistant","message":{"content":[{"type":"text","text":"reply %s for %s"}]}}\n' "$n" "$node" >> "$dir/session-$KESTRUNE_PANE_ID.jsonl"
    echo "screen $n"
  else
    echo "reply $n for $node"
  fi
  status done
  echo "$n" >> "$FAKE_AGENT_LOG/ended"
  # As a program that takes a moment after such a turn before it reads what was typed meanwhile.
  if [ -n "$FAKE_PAUSE_AFTER_SLOW" ] && [ "$node" = "$FAKE_SLOW_NODE" ]; then sleep "$FAKE_PAUSE_AFTER_SLOW"; fi
}
if [ -n "$FAKE_TRANSCRIPT" ] && [ -n "$KESTRUNE_SESSION_DIR" ]; then
  printf '%s\n{"session_id":"session-%s"}' "$KESTRUNE_STATUS_TOKEN" "$KESTRUNE_PANE_ID" > "$KESTRUNE_SESSION_DIR/.$KESTRUNE_PANE_ID"
  mv "$KESTRUNE_SESSION_DIR/.$KESTRUNE_PANE_ID" "$KESTRUNE_SESSION_DIR/$KESTRUNE_PANE_ID"
fi
last=""; for a in "$@"; do last="$a"; done
turn "$last"
while IFS= read -r line; do
  buf="$line"
  while IFS= read -r -t 0.5 more; do buf="$buf
$more"; done
  turn "$buf"
done
)SH";
}

WorkflowNode agent(const std::string& id, std::optional<std::vector<WorkflowGate>> gates = std::nullopt) {
    WorkflowNode node;
    node.id = id;
    WorkflowAgentConfig config;
    config.profileID = "claude";
    config.persona = id;
    config.task = "do " + id;
    config.gates = std::move(gates);
    node.agent = config;
    return node;
}

class WorkflowRunnerPaneTest : public testing::AgentPaneTest {
protected:
    void SetUp() override {
        AgentPaneTest::SetUp();
        ::setenv("SHELL", "/bin/sh", 1);
        for (const char* name : {"claude", "codex"}) testing::writeFile(fakeBin / name, workflowAgentScript(), true);
        ::unsetenv("FAKE_SLOW_NODE");
        ::unsetenv("FAKE_RELEASE");
        ::unsetenv("FAKE_PAUSE_AFTER_SLOW");
        ::unsetenv("FAKE_TRANSCRIPT");
        ::unsetenv("FAKE_DEAF_TURN");
        // The stand-ins are named claude, whose root user a run would refuse (the tests run as root).
        ::setenv("IS_SANDBOX", "1", 1);
        WorkflowProviderReadiness::resetForTesting();
        project = testing::makeTempDir("project");
        store = std::make_shared<WorkflowStore>(testing::makeTempDir("workflows"));
        WorkflowServices::shared().store = store;
        state.addWorkspace(project.string());
    }
    void TearDown() override {
        runner.reset();
        window.reset();
        WorkflowServices::shared().store.reset();
        AgentPaneTest::TearDown();
    }

    // One "application": a window over the state and a runner driving its panes.
    void openApplication() {
        window = std::make_unique<WindowModel>(theme, state, launchesProcesses, false);
        // The agents' reports reach the window's status for each pane, which the runner reads.
        window->configureOnAppear();
        auto* model = window.get();
        driver = std::make_shared<WindowPaneDriver>([model] { return model; },
                                                    [] { return AgentLaunchProfile::defaultProfiles(); });
        runner = std::make_shared<WorkflowRunner>(driver);
        runner->turnLimits.startGrace = std::chrono::seconds(15);
        runner->turnLimits.startPoll = std::chrono::milliseconds(100);
        runner->turnLimits.idleBudget = std::chrono::seconds(40);
        runner->turnLimits.idlePoll = std::chrono::milliseconds(100);
        runner->turnLimits.settle = std::chrono::milliseconds(200);
    }
    void quitApplication() {
        state = window->state();
        runner.reset();
        driver.reset();
        window.reset();
    }
    // The next start's state: the panes the daemon still runs adopt their processes.
    void restoreFromDaemon() {
        auto panes = WorkspaceStore::daemonPanes(10);
        state = state.preparedForRestore(panes.live, {}, panes.exitCodes);
    }
    std::vector<const AgentPane*> agentPanes() const {
        std::vector<const AgentPane*> out;
        for (const auto& tab : window->state().spaces.front().tabs)
            for (const auto& pane : tab.panes)
                if (pane.kind == AgentPane::Kind::claude) out.push_back(&pane);
        return out;
    }
    std::multiset<std::string> agentNames() const {
        std::multiset<std::string> names;
        for (const auto* pane : agentPanes()) names.insert(pane->name.value_or(""));
        return names;
    }

    std::optional<WorkflowRun> stored(const std::string& boardID, const std::string& id) {
        for (const auto& r : store->runs(boardID, project.string()))
            if (r.id == id) return r;
        return std::nullopt;
    }
    bool waitForState(const std::string& boardID, const std::string& id, WorkflowRunState s,
                      std::chrono::seconds timeout = std::chrono::seconds(60)) {
        return testing::pumpUntil(
            [&] {
                auto r = stored(boardID, id);
                return r && r->state == s;
            },
            timeout);
    }
    std::string describe(const std::string& boardID, const std::string& id) {
        auto r = stored(boardID, id);
        if (!r) return "not stored";
        std::string out = "state " + std::string(workflowRunStateNames().name(r->state)) + ", turns " + std::to_string(turns().size());
        for (const auto& s : r->stageRuns) out += "\n  " + s.stageID + " " + std::string(workflowRunStateNames().name(s.state)) + " " + s.summary;
        for (const auto& n : r->nodeRuns) out += "\n  node " + n.nodeID + " " + std::string(workflowRunStateNames().name(n.state)) + " " + n.output.value_or("-") + " pane " + n.paneID.value_or("-");
        return out;
    }
    std::vector<std::string> turns() const {
        std::vector<std::string> out;
        std::ifstream in(agentLog / "turns");
        std::string line;
        while (std::getline(in, line)) out.push_back(line);
        return out;
    }

    // a -> b -> c, c's gate passes from its second evaluation on, a loop sends c's failure back
    // to b once, and an action writes the final outputs into the project.
    WorkflowBoard gatedLoopBoard() {
        WorkflowBoard board;
        board.id = "board-e2e";
        board.name = "EndToEnd";
        std::string counter = (agentLog / "gate-count").string();
        std::string gate = "n=$(cat '" + counter + "' 2>/dev/null || echo 0); n=$((n+1)); echo $n > '" + counter +
                           "'; [ $n -ge 2 ]";
        board.nodes = {agent("a"), agent("b"), agent("c", std::vector<WorkflowGate>{WorkflowGate::commandGate(gate, true)})};
        WorkflowNode action;
        action.id = "write";
        action.kind = WorkflowNodeKind::action;
        action.action = WorkflowActionConfig{"notes/result.md", std::string("Result")};
        board.nodes.push_back(action);
        board.links = {{"ab", "a", "b", WorkflowLinkKind::then},
                       {"bc", "b", "c", WorkflowLinkKind::then},
                       {"cb", "c", "b", WorkflowLinkKind::revise},
                       {"cw", "c", "write", WorkflowLinkKind::then}};
        WorkflowLoop loop;
        loop.id = "loop";
        loop.linkID = "cb";
        loop.maxRounds = 2;
        loop.until = WorkflowLoop::Stop::gatePasses("c");
        board.loops = {loop};
        return board;
    }

    ThemeModel theme{ThemeModel::Values{}, false};
    // As the application's window does: each pane's process life is followed, and what a run
    // before kept of its ended panes is taken at the start.
    bool launchesProcesses = false;
    WorkspaceState state;
    std::filesystem::path project;
    std::shared_ptr<WorkflowStore> store;
    std::unique_ptr<WindowModel> window;
    std::shared_ptr<WindowPaneDriver> driver;
    std::shared_ptr<WorkflowRunner> runner;
};

// The runner driving the real claude in its panes, against the tests' model service, with
// time for the program's own start.
class WorkflowRealClaudeTest : public WorkflowRunnerPaneTest {
protected:
    using Turn = testing::LoopbackModelService::Turn;
    void SetUp() override {
        if (standIn_) {
            WorkflowRunnerPaneTest::SetUp();
            set_ = true;
            return;
        }
        KESTRUNE_REQUIRE_AGENT(testing::RealAgent::claude);
        WorkflowRunnerPaneTest::SetUp();
        testing::realAgents::seedHome(paths::home(), service, {project}, firstRun_);
        testing::realAgents::useOffline(service);
        std::filesystem::remove(fakeBin / "claude");
        testing::realAgents::putOnPath();
        // The app writes the hook settings before any pane starts.
        ASSERT_TRUE(AgentStatusArtifacts::provision(AppPaths::instanceRoot(), AgentVerbosity::quiet()));
        set_ = true;
    }
    void TearDown() override {
        if (!set_) return;
        WorkflowRunnerPaneTest::TearDown();
        if (!standIn_) testing::realAgents::stopLeftovers(paths::home());
    }
    void openApplication() {
        WorkflowRunnerPaneTest::openApplication();
        runner->turnLimits.startGrace = std::chrono::seconds(120);
        runner->turnLimits.idleBudget = std::chrono::seconds(180);
        runner->turnLimits.settle = std::chrono::seconds(1);
    }
    // The prompts of the turns the program asked the service for.
    std::vector<std::string> prompts() const {
        std::vector<std::string> out;
        for (const auto& request : service.requests())
            if (request.turn != Turn::side && request.turn != Turn::tokens && request.turn != Turn::none)
                out.push_back(request.prompt);
        return out;
    }

    testing::LoopbackModelService service;
    // What the user has done in claude's first run before the test.
    testing::realAgents::FirstRun firstRun_;
    bool set_ = false;
    // The runner starts claude with every permission granted, so the real one never asks: a
    // fixture whose agent must stop at a question runs the stand-in above instead.
    bool standIn_ = false;
};

}  // namespace
}  // namespace kestrune
