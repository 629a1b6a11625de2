#include "SelfTests/SelfTestModes.h"

#include "SelfTests/AppActionsSelfTest.h"
#include "SelfTests/AssistantSelfTest.h"
#include "SelfTests/AudioDeviceSelfTest.h"
#include "SelfTests/AutomationSelfTest.h"
#include "SelfTests/BrowserSelfTest.h"
#include "SelfTests/ChatSessionSelfTest.h"
#include "SelfTests/DetectionSelfTest.h"
#include "SelfTests/DiffSelfTest.h"
#include "SelfTests/ExecutorSelfTest.h"
#include "SelfTests/ForgeAccountSelfTest.h"
#include "SelfTests/GraphReviveSelfTest.h"
#include "SelfTests/InputSignalSelfTest.h"
#include "SelfTests/JanitorRunnerSelfTest.h"
#include "SelfTests/MemoryGraphSelfTest.h"
#include "SelfTests/MemoryReachabilitySelfTest.h"
#include "SelfTests/MemoryServerSupervisorSelfTest.h"
#include "SelfTests/MenuSelfTest.h"
#include "SelfTests/PTYDaemonHostSelfTest.h"
#include "SelfTests/PTYSessionSelfTest.h"
#include "SelfTests/PaneDigestSelfTest.h"
#include "SelfTests/PlanViewSelfTest.h"
#include "SelfTests/RemoteWorkspaceScreenshot.h"
#include "SelfTests/RemoteWorkspaceSelfTest.h"
#include "SelfTests/RemotesScreenshot.h"
#include "SelfTests/SSHTunnelSelfTest.h"
#include "SelfTests/RightSidebarSelfTest.h"
#include "SelfTests/SessionRegistrySelfTest.h"
#include "SelfTests/SettingsSelfTest.h"
#include "SelfTests/StatusColorSelfTest.h"
#include "SelfTests/StatusWatcherSelfTest.h"
#include "SelfTests/TabHitTargetSelfTest.h"
#include "SelfTests/UsageTrackerSelfTest.h"
#include "SelfTests/VoiceCallSelfTest.h"
#include "SelfTests/VoiceSelfTest.h"
#include "SelfTests/WorkflowCanvasSelfTest.h"
#include "SelfTests/WorktreeSelfTest.h"
#include "SelfTests/DiffRenderFixture.h"
#include "MemoryGraph/GraphDoctor.h"

namespace kestrune::SelfTestModes {

namespace {

template <int (*Run)()>
KestruneApp::BuiltInMode mode(const char* flag, bool needsApplication) {
    return {flag, [](const KestruneApp::FlagMatch&) { return Run(); }, needsApplication};
}

}  // namespace

KestruneApp::BuiltIns builtIns() {
    KestruneApp::BuiltIns b;
    b.modes = {
        mode<TabHitTargetSelfTest::run>("--self-test-tab-hit-targets", true),
        mode<PlanViewSelfTest::run>("--self-test-plan-view", false),
        mode<WorkflowCanvasSelfTest::run>("--self-test-workflow-canvas", true),
        mode<PTYSessionSelfTest::run>("--self-test-pty", true),
        mode<PTYDaemonHostSelfTest::run>("--self-test-ptyd", true),
        mode<SettingsSelfTest::run>("--self-test-settings", true),
        mode<StatusWatcherSelfTest::run>("--self-test-status-watcher", true),
        mode<WorktreeSelfTest::run>("--self-test-worktree", false),
        mode<DiffSelfTest::run>("--self-test-diff", false),
        mode<SessionRegistrySelfTest::run>("--self-test-sessions", true),
        mode<ForgeAccountSelfTest::run>("--self-test-forge-accounts", false),
        mode<StatusColorSelfTest::run>("--self-test-status-colors", false),
        mode<InputSignalSelfTest::run>("--self-test-input-signal", true),
        mode<UsageTrackerSelfTest::run>("--self-test-usage", true),
        mode<AppActionsSelfTest::run>("--self-test-appactions", true),
        mode<MemoryReachabilitySelfTest::run>("--self-test-memory-reachability", false),
        mode<AutomationSelfTest::run>("--self-test-automation", true),
        mode<BrowserSelfTest::run>("--self-test-browser", true),
        mode<ExecutorSelfTest::run>("--self-test-executor", false),
        mode<MemoryServerSupervisorSelfTest::run>("--self-test-memory-supervisor", false),
        mode<RightSidebarSelfTest::run>("--self-test-right-sidebar", true),
        mode<SSHTunnelSelfTest::run>("--self-test-remotes", true),
        mode<RemoteWorkspaceSelfTest::run>("--self-test-remote-workspace", true),
        {"--screenshot-remote-workspace",
         [](const KestruneApp::FlagMatch& m) { return int(RemoteWorkspaceScreenshot::run(m.values.at(0))); }, true},
        {"--screenshot-remotes", [](const KestruneApp::FlagMatch& m) { return int(RemotesScreenshot::run(m.values.at(0))); },
         true},
        mode<PaneDigestSelfTest::run>("--self-test-digest-store", true),
        mode<MenuSelfTest::run>("--self-test-menu", true),
        mode<AssistantSelfTest::run>("--self-test-assistant", true),
        mode<VoiceSelfTest::run>("--self-test-voice", true),
        mode<VoiceCallSelfTest::run>("--self-test-voicecall", true),
        mode<AudioDeviceSelfTest::run>("--self-test-audio-devices", true),
        mode<ChatSessionSelfTest::run>("--self-test-chat-session", true),
        mode<DetectionSelfTest::run>("--self-test-detection", true),
        mode<MemoryGraphSelfTest::run>("--self-test-memory-graph", false),
        mode<GraphReviveSelfTest::run>("--self-test-graph-revive", true),
        mode<JanitorRunnerSelfTest::run>("--self-test-janitor-runner", true),
        // A tool rather than a self-test: the workspace path is the flag's optional value.
        {"--graph-doctor",
         [](const KestruneApp::FlagMatch& m) {
             return GraphDoctor::run(m.values.empty() ? std::nullopt : std::optional<std::string>(m.values.front()));
         },
         true},
    };
    b.diffReviewState = []() -> Result<WorkspaceState, std::string> {
        auto state = DiffRenderFixture::makeState();
        if (!state) return unexpected(state.error().description);
        return std::move(*state);
    };
    return b;
}

}  // namespace kestrune::SelfTestModes
