#pragma once
// The enabled agents of a board whose program is not ready, and the refusal shown for them.
#include <functional>
#include <string>
#include <vector>

#include "Workflow/WorkflowBoard.h"
#include "Workflow/WorkflowNotificationCenter.h"

namespace kestrune::WorkflowPreflight {

struct Missing {
    std::string profileID;
    std::vector<std::string> nodeIDs;
    bool operator==(const Missing&) const = default;
};

// One entry per profile, in order of first appearance; empty means the board may start.
std::vector<Missing> check(const WorkflowBoard& board, const std::function<bool(const std::string& profileID)>& isReady);
std::string refusalMessage(const std::string& boardName, const std::vector<Missing>& missing);
// The same refusal for the canvas: the nodes named as the board shows them ("Claude 1"), not by id.
std::string refusalSentence(const WorkflowBoard& board, const std::vector<Missing>& missing);
// The refusal of a run whose agents would work in a main checkout other agents are at work in.
std::string busyCheckoutMessage(const std::string& boardName, const std::vector<std::string>& names);

}  // namespace kestrune::WorkflowPreflight
