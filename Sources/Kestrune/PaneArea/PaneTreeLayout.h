#pragma once
// Where a tab's panes and dividers go: the split tree laid out in a rectangle, each split sharing
// its length by its current shares (at least 320 points across, 96 high per child), with 6-point
// dividers between neighbours; a side-by-side split too narrow for its children wraps them into
// rows of equal cells. The state of each split (its shares and the shares a divider drag started
// from) lives here, keyed by the split's stable identity, so views can come and go.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Workspace/PaneDrag.h"
#include "Workspace/WorkspacePaneTree.h"

namespace kestrune {

class PaneTreeLayout {
public:
    static constexpr double dividerThickness = 6;
    static constexpr double minPaneHeight = 96;

    struct Leaf {
        std::string paneID;
        PaneRect frame;
        bool operator==(const Leaf&) const = default;
    };
    struct Divider {
        std::string splitID;  // stable identity of the split
        int index = 0;        // between child index and index + 1
        PaneLayout layout = PaneLayout::horizontal;
        PaneRect rect;
        double usable = 0;
        std::string key() const { return splitID + "#" + std::to_string(index); }
        bool operator==(const Divider&) const = default;
    };
    struct Result {
        std::vector<Leaf> leaves;
        std::vector<Divider> dividers;
    };

    // Lays `tree` out in `area`. Leaves naming a pane outside `paneIDs` take their share but report
    // nothing. `saved` are the tab's stored shares by split key.
    Result layout(const WorkspacePaneTree& tree, const std::set<std::string>& paneIDs, const SplitFractions& saved,
                  PaneRect area);
    // Forgets every split's state (a new tab is shown).
    void reset() { splits_.clear(); }

    // A divider drag of the split `splitID`: start, the offset since the press, end. `end` gives
    // the split key and the shares to store, or none for an unknown split.
    void dragStart(const std::string& splitID);
    void drag(const std::string& splitID, int index, double offset, double usable);
    std::optional<std::pair<std::string, std::vector<double>>> dragEnd(const std::string& splitID);

    // The split rules, as functions of their inputs.
    static double minimum(PaneLayout layout);
    static std::vector<double> savedVisibleFractions(const std::optional<std::vector<double>>& saved, size_t n);
    static std::vector<double> normalizedFractions(const std::vector<double>& fractions,
                                                   const std::optional<std::vector<double>>& saved, size_t n);
    static std::vector<double> resizeDivider(std::vector<double> base, int i, double delta, double usable,
                                             double minimum);
    static int panesPerRow(double length, size_t n);

private:
    struct SplitState {
        std::vector<double> fractions;
        std::optional<std::vector<double>> dragBase;
        std::optional<std::vector<double>> lastSaved;
        std::string key;
        size_t count = 0;
        PaneLayout layout = PaneLayout::horizontal;
        bool seen = false;
    };
    void node(const WorkspacePaneTree& tree, PaneRect rect, Result& out);
    void split(const WorkspacePaneTree& tree, PaneRect rect, Result& out);
    std::vector<double> normalized(const SplitState& state) const;

    const std::set<std::string>* paneIDs_ = nullptr;
    const SplitFractions* saved_ = nullptr;
    std::map<std::string, SplitState> splits_;
    std::set<std::string> visited_;
};

}  // namespace kestrune
