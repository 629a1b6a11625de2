#pragma once
// Process-wide workflow notifications: boards changed, a run changed, a run action or a start
// was refused. Observers subscribe for every object and filter for themselves; delivery is
// synchronous on the posting thread.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>  // holds Json values, so it needs the whole type

#include "Support/JSON.h"

namespace kestrune {

inline constexpr const char* workflowBoardsChanged = "kestrune.workflow.boardsChanged";
inline constexpr const char* workflowRunChanged = "kestrune.workflow.runChanged";
inline constexpr const char* workflowRunActionFailed = "kestrune.workflow.runActionFailed";
inline constexpr const char* workflowPreflightFailed = "kestrune.workflow.preflightFailed";
// The application filled the workflow services (the store, the runner); no object.
inline constexpr const char* workflowServicesChanged = "kestrune.workflow.servicesChanged";

struct WorkflowNotification {
    std::string name;
    std::string object;  // a project path, run id or board id
    Json userInfo;       // null when there is none
};

class WorkflowNotificationCenter {
public:
    using Observer = std::function<void(const WorkflowNotification&)>;
    using Token = uint64_t;

    static WorkflowNotificationCenter& shared();

    Token addObserver(std::string name, Observer observer);
    void removeObserver(Token token);
    void post(const std::string& name, const std::string& object, Json userInfo = nullptr);

private:
    struct Entry {
        std::string name;
        Observer observer;
    };
    std::mutex mutex_;
    Token next_ = 1;
    std::map<Token, Entry> observers_;
};

}  // namespace kestrune
