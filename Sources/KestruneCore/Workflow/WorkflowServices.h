#pragma once
// The meeting point of the workflow services the application chooses: the store, the engine's
// runner and its context indexer. Other programs leave every slot empty.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Workflow/WorkflowBoard.h"
#include "Workflow/WorkflowNotificationCenter.h"
#include "Workflow/WorkflowRun.h"

namespace kestrune {

class WorkflowStoreAPI {
public:
    virtual ~WorkflowStoreAPI() = default;
    virtual std::vector<WorkflowBoard> boards(const std::string& project) = 0;
    virtual void save(const WorkflowBoard& board, const std::string& project) = 0;
    virtual void deleteBoard(const std::string& id, const std::string& project) = 0;
    virtual void appendRun(const WorkflowRun& run, const std::string& project) = 0;
    virtual void updateRun(const WorkflowRun& run, const std::string& project) = 0;
    // Newest first.
    virtual std::vector<WorkflowRun> runs(const std::string& boardID, const std::string& project) = 0;
};

class WorkflowRunnerAPI {
public:
    virtual ~WorkflowRunnerAPI() = default;
    // The new run's id, or "" when the start was refused (a failure notification was posted).
    virtual std::string start(const WorkflowBoard& board, const std::string& project, const std::string& trigger) = 0;
    virtual void cancel(const std::string& runID, const std::string& project) = 0;
    // The board's run held in memory while it is pending, running or paused.
    virtual std::optional<WorkflowRun> activeRun(const std::string& boardID) = 0;
};

class WorkflowContextIndexerAPI {
public:
    virtual ~WorkflowContextIndexerAPI() = default;
    virtual void index(const std::string& nodeID, const WorkflowBoard& board, const std::string& project) = 0;
};

class WorkflowServices {
public:
    static WorkflowServices& shared();

    std::shared_ptr<WorkflowStoreAPI> store;
    std::shared_ptr<WorkflowRunnerAPI> runner;
    std::shared_ptr<WorkflowContextIndexerAPI> indexer;

private:
    WorkflowServices() = default;
};

}  // namespace kestrune
