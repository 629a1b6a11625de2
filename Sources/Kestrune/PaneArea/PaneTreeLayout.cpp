/*
 * Walks the pane tree and gives each shown pane a rectangle and each gap a divider band. For every
 * split with two or more children it remembers shares of the length between calls, keyed by the
 * split's stable ID. layout() takes in newly saved shares, while dragStart(), drag() and dragEnd()
 * change the remembered ones, which the next layout() turns into lengths. Shares are relative to
 * the usable length, which leaves out the dividers.
 */
#include "PaneArea/PaneTreeLayout.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "Workspace/SplitLengths.h"

namespace kestrune {

namespace {

// Zero, negative, infinite and NaN shares all disqualify the list.
bool usableShares(const std::vector<double>& shares) {
    return std::all_of(shares.begin(), shares.end(), [](double v) { return std::isfinite(v) && v > 0; });
}

std::vector<double> equalShares(size_t n) { return std::vector<double>(n, 1.0 / double(n)); }

}  // namespace

double PaneTreeLayout::minimum(PaneLayout layout) {
    return layout == PaneLayout::horizontal ? SplitLengths::minPaneWidth : minPaneHeight;
}

std::vector<double> PaneTreeLayout::savedVisibleFractions(const std::optional<std::vector<double>>& saved, size_t n) {
    if (n == 0) return {};
    // Saved shares count only if there is one per child. They are scaled to a sum of 1: {2, 1, 1}
    // becomes {0.5, 0.25, 0.25}. Otherwise all children get equal shares.
    if (saved && saved->size() == n && usableShares(*saved)) {
        double sum = std::accumulate(saved->begin(), saved->end(), 0.0);
        std::vector<double> out;
        for (double v : *saved) out.push_back(v / sum);
        return out;
    }
    return equalShares(n);
}

std::vector<double> PaneTreeLayout::normalizedFractions(const std::vector<double>& fractions,
                                                        const std::optional<std::vector<double>>& saved, size_t n) {
    if (n == 0) return {};
    // The current shares win as long as their number fits and their sum is positive; otherwise the
    // saved ones are tried, then equal ones.
    if (fractions.size() == n) {
        double sum = std::accumulate(fractions.begin(), fractions.end(), 0.0);
        if (sum > 0) {
            std::vector<double> out;
            for (double v : fractions) out.push_back(v / sum);
            return out;
        }
    }
    return savedVisibleFractions(saved, n);
}

std::vector<double> PaneTreeLayout::resizeDivider(std::vector<double> base, int i, double delta, double usable,
                                                  double minimum) {
    size_t n = base.size();
    if (n <= 1 || i < 0 || size_t(i) + 1 >= n || !(usable > 0)) return base;
    double a = base[size_t(i)], b = base[size_t(i) + 1], pair = a + b;
    // The lower bound is capped at half the pair, so it can't pass the upper bound. If the two
    // panes together hold 0.1 and the minimum alone would be 0.1, both bounds become 0.05 and the
    // pair is split evenly.
    double least = std::min(pair / 2, minimum / usable);
    // Only the two neighbours change and their sum stays the same. With {0.5, 0.3, 0.2}, divider
    // 0, usable 1000, minimum 100 and delta 400, the wanted 0.9 is cut to 0.7, giving {0.7, 0.1,
    // 0.2}.
    double share = std::min(pair - least, std::max(least, a + delta / usable));
    base[size_t(i)] = share;
    base[size_t(i) + 1] = pair - share;
    return base;
}

int PaneTreeLayout::panesPerRow(double length, size_t n) {
    if (!(length > 0)) return int(n);
    // k panes need k minimum widths and k - 1 dividers; adding one divider to the length makes
    // this a plain division. With a minimum of 100 and dividers of 10, a length of 320 gives 330 /
    // 110 = 3. At least one pane is placed, however narrow the row.
    return std::max(1, int(std::floor((length + dividerThickness) / (dividerThickness + SplitLengths::minPaneWidth))));
}

std::vector<double> PaneTreeLayout::normalized(const SplitState& state) const {
    return normalizedFractions(state.fractions, state.lastSaved, state.count);
}

PaneTreeLayout::Result PaneTreeLayout::layout(const WorkspacePaneTree& tree, const std::set<std::string>& paneIDs,
                                              const SplitFractions& saved, PaneRect area) {
    // Borrowed from the caller for this walk only, and reset below so that no pointer outlives the
    // arguments.
    paneIDs_ = &paneIDs;
    saved_ = &saved;
    visited_.clear();
    Result out;
    node(tree, area, out);
    // A split that is no longer shown starts over when it comes back, as a new view would.
    for (auto it = splits_.begin(); it != splits_.end();) it = visited_.count(it->first) ? std::next(it) : splits_.erase(it);
    paneIDs_ = nullptr;
    saved_ = nullptr;
    return out;
}

void PaneTreeLayout::node(const WorkspacePaneTree& tree, PaneRect rect, Result& out) {
    if (!tree.isSplit) {
        // A leaf whose pane isn't in the set gets no rectangle, but the space its parent gave it
        // stays reserved.
        if (paneIDs_->count(tree.paneID)) out.leaves.push_back({tree.paneID, rect});
        return;
    }
    split(tree, rect, out);
}

void PaneTreeLayout::split(const WorkspacePaneTree& tree, PaneRect rect, Result& out) {
    size_t n = tree.children.size();
    if (n == 0) return;
    // A single child takes the whole rectangle; such a split has no divider and keeps no state.
    if (n == 1) {
        node(tree.children[0], rect, out);
        return;
    }
    std::string id = tree.stableID();
    visited_.insert(id);
    SplitState& state = splits_[id];
    std::optional<std::vector<double>> saved;
    std::string key = tree.splitKey().value_or("");
    if (auto it = saved_->find(key); it != saved_->end()) saved = it->second;
    state.key = key;
    state.layout = tree.layout;
    if (!state.seen || state.count != n) {
        state.count = n;
        state.lastSaved = saved;
        // After a change in the number of children the old shares no longer fit, so this falls
        // back to lastSaved, which is why that is set first.
        state.fractions = normalized(state);  // shown, or the number of children changed
        state.seen = true;
    } else if (saved.value_or(std::vector<double>{}) != state.lastSaved.value_or(std::vector<double>{})) {
        // Saved shares replace the current ones only when they differ from those last seen. A
        // layout in the middle of a drag therefore keeps the dragged shares.
        state.lastSaved = saved;
        state.fractions = savedVisibleFractions(saved, n);
    }

    bool horizontal = tree.layout == PaneLayout::horizontal;
    double length = horizontal ? rect.width : rect.height;
    double usable = std::max(length - dividerThickness * double(n - 1), 0.0);
    // Only side-by-side panes wrap. This condition also means that fewer than n panes fit in a
    // row, so there are at least two rows.
    if (horizontal && usable > 0 && usable < SplitLengths::minPaneWidth * double(n)) {
        // Wrapped rows of equal cells; no dividers, the shares stay as they are. A short last
        // row shares the whole width among its own panes, so no empty cell is left beside them.
        size_t perRow = size_t(panesPerRow(rect.width, n));
        // Rounds up: 5 panes at 2 per row make 3 rows, and `across` is 1 for the last, whose pane
        // gets the full width.
        size_t rows = (n + perRow - 1) / perRow;
        double cellH = (rect.height - dividerThickness * double(rows - 1)) / double(rows);
        for (size_t i = 0; i < n; ++i) {
            size_t row = i / perRow, col = i % perRow;
            size_t across = std::min(perRow, n - row * perRow);
            double cellW = (rect.width - dividerThickness * double(across - 1)) / double(across);
            PaneRect cell{rect.x + double(col) * (cellW + dividerThickness),
                          rect.y + double(row) * (cellH + dividerThickness), std::max(cellW, 0.0), std::max(cellH, 0.0)};
            node(tree.children[i], cell, out);
        }
        return;
    }
    std::vector<double> lengths = SplitLengths::lengths(usable, normalized(state), minimum(tree.layout));
    double at = horizontal ? rect.x : rect.y;
    for (size_t i = 0; i < n; ++i) {
        double len = i < lengths.size() ? lengths[i] : 0;
        PaneRect child = horizontal ? PaneRect{at, rect.y, len, rect.height} : PaneRect{rect.x, at, rect.width, len};
        node(tree.children[i], child, out);
        at += len;
        if (i + 1 < n) {
            PaneRect band = horizontal ? PaneRect{at, rect.y, dividerThickness, rect.height}
                                       : PaneRect{rect.x, at, rect.width, dividerThickness};
            // The usable length goes out with the band because drag() needs it to turn an offset
            // into a share.
            out.dividers.push_back({id, int(i), tree.layout, band, usable});
            at += dividerThickness;
        }
    }
}

void PaneTreeLayout::dragStart(const std::string& splitID) {
    auto it = splits_.find(splitID);
    if (it == splits_.end()) return;
    // Freezes the shares as they are at the press; drag() measures from them.
    it->second.dragBase = normalized(it->second);
}

void PaneTreeLayout::drag(const std::string& splitID, int index, double offset, double usable) {
    auto it = splits_.find(splitID);
    if (it == splits_.end()) return;
    SplitState& s = it->second;
    size_t n = s.count;
    if (n <= 1 || index < 0 || size_t(index) + 1 >= n || !(usable > 0)) return;
    // The offset covers the whole way from the press, so it is applied to the frozen shares and
    // not to the last result. From {0.5, 0.5} with usable 1000, offsets of 100 and then 200 give
    // the first pane 0.6 and then 0.7, where adding up would give 0.8.
    std::vector<double> base = s.dragBase ? *s.dragBase : normalized(s);
    // The number of children changed during the drag: it goes on from equal shares, stored so that
    // later moves use the same base.
    if (base.size() != n) {
        base = equalShares(n);
        s.dragBase = base;
    }
    s.fractions = resizeDivider(base, index, offset, usable, minimum(s.layout));
}

std::optional<std::pair<std::string, std::vector<double>>> PaneTreeLayout::dragEnd(const std::string& splitID) {
    auto it = splits_.find(splitID);
    if (it == splits_.end()) return std::nullopt;
    it->second.dragBase.reset();
    // A split without a key yields nothing to save, though its new shares stay in effect while it
    // is shown.
    if (it->second.key.empty()) return std::nullopt;
    return std::make_pair(it->second.key, normalized(it->second));
}

}  // namespace kestrune
