#pragma once
// The assistant's standing instructions and the snapshot of every agent pane it acts on.
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

struct AssistantPaneEntry {
    std::string id;
    std::string name;
    std::string workspace;
    std::string kind;
    std::string status;
};

namespace AssistantPrompt {
std::string globalPaneSnapshot(const std::vector<AssistantPaneEntry>& panes);
// The snapshot without the status of each pane line, so plain status churn does not count as a change.
std::string snapshotIdentity(std::string_view snapshot);
std::string preamble(std::string_view workspaceName, std::string_view paneSnapshot);
}  // namespace AssistantPrompt

}  // namespace kestrune
