#pragma once
// The split tree of a tab's panes: a leaf is one pane, a split lays out its children along an axis.
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Support/JSON.h"
#include "Workspace/PaneFrame.h"
#include "Workspace/PaneLayout.h"

namespace kestrune {

enum class WorkspacePaneDirection { left, down, up, right };

using SplitFractions = std::map<std::string, std::vector<double>>;

struct WorkspacePaneTree {
    bool isSplit = false;
    std::string paneID;                       // leaf
    PaneLayout layout = PaneLayout::horizontal;  // split
    std::vector<WorkspacePaneTree> children;  // split

    bool operator==(const WorkspacePaneTree&) const = default;

    static WorkspacePaneTree leaf(std::string paneID);
    static WorkspacePaneTree split(PaneLayout layout, std::vector<WorkspacePaneTree> children);
    // None for no ids, a leaf for one, a one-level split for more.
    static std::optional<WorkspacePaneTree> flat(const std::vector<std::string>& paneIDs, PaneLayout layout);

    std::vector<std::string> paneIDs() const;
    bool contains(const std::string& paneID) const;
    std::string stableID() const;
    std::optional<std::string> splitKey() const;
    std::set<std::string> splitKeys() const;
    std::optional<int> horizontalRunCount(const std::string& paneID) const;

    WorkspacePaneTree inserting(const std::string& newID, const std::string& anchor, PaneLayout axis, bool before) const;
    WorkspacePaneTree autoInserting(const std::string& newID, const std::optional<std::string>& anchor, int maxAcross) const;
    std::optional<WorkspacePaneTree> removing(const std::string& paneID) const;
    WorkspacePaneTree swapping(const std::string& a, const std::string& b) const;

    using KeyedFractions = std::pair<std::string, std::vector<double>>;
    std::optional<KeyedFractions> heroFractions(const std::string& orchestrator, double weight) const;
    static std::vector<double> normalizedFractions(const std::optional<std::vector<double>>& saved, int count);
    std::optional<KeyedFractions> resizing(const std::string& paneID, WorkspacePaneDirection direction,
                                           const SplitFractions& saved, double amount) const;

    std::vector<PaneFrame> paneFrames(const PaneFrame& area) const;
};

Json toJSON(const WorkspacePaneTree& tree);
bool fromJSON(const Json& j, WorkspacePaneTree& tree, const JsonPath& path);

// The greatest number of panes automatic insertion puts side by side; replaceable.
namespace PanePlacement {
using Provider = std::function<int()>;
int maxAcross();
void setMaxAcross(Provider provider);  // an empty provider restores the initial one (5)
}  // namespace PanePlacement

}  // namespace kestrune
