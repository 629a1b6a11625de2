#include "Shell/CompositionRoot.h"

#include <qcoro/qcorotask.h>

#include "Automation/AppActionError.h"
#include "Automation/AppActions.h"
#include "Automation/AutomationServices.h"
#include "Automation/AutomationWire.h"
#include "Canvas/WorkflowCanvasController.h"
#include "ChatPanes/ChatConversation.h"
#include "Canvas/WorkflowCanvasServices.h"
#include "DesignSystem/ThemeModel.h"
#include "Inspectors/WorkflowAgentInspector.h"
#include "Inspectors/WorkflowStageInspector.h"
#include "PaneArea/PlanViewController.h"
#include "Panes/AgentPaneServices.h"
#include "Panes/TerminalHost.h"
#include "Remote/RemoteHostStore.h"
#include "Review/ExecutorStore.h"
#include "Review/ForgeAccountStore.h"
#include "Support/JSON.h"
#include "Voice/RealtimeVoiceCall.h"

namespace kestrune::CompositionRoot {

namespace {

// The plan-open action's pages come from the plan view, which keeps them current.
class PlanViewService : public PlanViewServiceAPI {
public:
    std::string pagePath(const std::string& planPath) override { return PlanViewController::pageFile(planPath).string(); }
    void watch(const std::string& planPath) override { PlanViewController::shared().watch(planPath); }
};

}  // namespace

std::unique_ptr<ThemeModel> standardThemeModel(QObject* parent) {
    // After the stored values, in this order: forge accounts, the shared executors, remote hosts.
    ThemeModel::Values values = ThemeModel::storedValues();
    auto* forgeAccounts = new ForgeAccountStore(nullptr, ForgeAccountStore::standardService);
    ExecutorStore* executors = &ExecutorStore::shared();
    auto* remoteHosts = new RemoteHostStore(nullptr);
    auto model = std::make_unique<ThemeModel>(std::move(values), true,
                                              ThemeModel::Stores{forgeAccounts, executors, remoteHosts}, parent);
    forgeAccounts->setParent(model.get());
    remoteHosts->setParent(model.get());
    return model;
}

void bindWorkflowInspectors() {
    auto& canvas = WorkflowCanvasServices::shared();
    canvas.agentInspector = [](const std::string& nodeID, const std::vector<AgentLaunchProfile>& profiles,
                               WorkflowBoardBinding board, WorkflowCanvasController* editor) -> QObject* {
        return new WorkflowAgentInspector(nodeID, profiles, std::move(board), editor);
    };
    canvas.stageInspector = [](const std::string& stageID, WorkflowBoardBinding board,
                               WorkflowCanvasController* editor) -> QObject* {
        auto* inspector = new WorkflowStageInspector(stageID, std::move(board), editor);
        // Its list of context nodes is the board's as it stands, whoever changes it meanwhile.
        if (editor)
            QObject::connect(editor, &WorkflowCanvasController::boardChanged, inspector,
                             &WorkflowStageInspector::followBoard);
        return inspector;
    };
}

void bindDefaults() {
    bindWorkflowInspectors();
    AgentPaneServices::shared().executor = [](const std::string& id) { return ExecutorStore::shared().executor(id); };
    AutomationServices::shared().plans = std::make_shared<PlanViewService>();
    // A chat's pane mention carries the pane's recent screen, read as the action layer reads it.
    ChatConversation::defaultPaneScreen() = [](const std::string& paneID) -> std::optional<std::string> {
        AppActions& actions = AppActions::shared();
        if (!actions.isBound()) return std::nullopt;
        try {
            return actions.runningHost(paneID).readScreen(40);
        } catch (const AppActionError&) {
            return std::nullopt;  // unknown, or not running
        }
    };
    // In process, exactly as if the request had come over the automation socket.
    RealtimeVoiceCall::actionLayer() = [](const std::string& line, RealtimeVoiceCall::Reply reply) {
        QCoro::connect(AppActions::shared().handle(line), &AppActions::shared(), [reply](std::string response) {
            if (response.empty())
                response = encodeJSON(Json{{"jsonrpc", "2.0"}, {"id", 1},
                                           {"error", Json{{"code", code(AutomationErrorCode::internalError)}, {"message", "the reply could not be encoded"}}}});
            reply(std::move(response));
        });
    };
}

}  // namespace kestrune::CompositionRoot
