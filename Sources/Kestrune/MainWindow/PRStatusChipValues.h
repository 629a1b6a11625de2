#pragma once
// What a workspace row's pull-request chip shows and opens, and the repositories and branches
// the sidebar hands to the pull-request status model.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Review/PRStatusModel.h"
#include "Themes/KestruneTheme.h"
#include "Workspace/WorkspaceSpace.h"

namespace kestrune::PRStatusChipValues {

struct Look {
    enum class Kind { nothing, warning, pullRequest };
    Kind kind = Kind::nothing;
    std::string symbol;   // "exclamationmark.triangle", "arrow.triangle.pull", ...
    std::string tooltip;  // the warning, or "PR #42 — merged"
    int unresolved = 0;   // shown when 1 or more
    bool operator==(const Look&) const = default;
};
Look look(const PRStatusModel::Entry& entry);

KestruneTheme::RGBA stateColor(PRState state, const KestruneTheme& theme);
// None for checks `none`: no dot.
std::optional<KestruneTheme::RGBA> checksColor(CheckState checks, const KestruneTheme& theme);

// Only an http or https page on the forge's own host is opened from a chip.
bool mayOpen(const std::string& url, const std::string& forgeHost);

// The local workspaces with a folder, in stored order, whose branch `branchOf` reads (nothing
// when git fails); empty names and a detached head ("HEAD") are passed over.
std::vector<PRStatusModel::Target> targets(
    const std::vector<WorkspaceSpace>& spaces,
    const std::function<std::optional<std::string>(const std::string& repoPath)>& branchOf);

}  // namespace kestrune::PRStatusChipValues
