#include "Workspace/WorkspacePaneTree.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace kestrune {

WorkspacePaneTree WorkspacePaneTree::leaf(std::string paneID) {
    WorkspacePaneTree t;
    t.paneID = std::move(paneID);
    return t;
}

WorkspacePaneTree WorkspacePaneTree::split(PaneLayout layout, std::vector<WorkspacePaneTree> children) {
    WorkspacePaneTree t;
    t.isSplit = true;
    t.layout = layout;
    t.children = std::move(children);
    return t;
}

std::optional<WorkspacePaneTree> WorkspacePaneTree::flat(const std::vector<std::string>& ids, PaneLayout layout) {
    if (ids.empty()) return std::nullopt;
    if (ids.size() == 1) return leaf(ids[0]);
    std::vector<WorkspacePaneTree> children;
    for (const auto& id : ids) children.push_back(leaf(id));
    return split(layout, std::move(children));
}

std::vector<std::string> WorkspacePaneTree::paneIDs() const {
    if (!isSplit) return {paneID};
    std::vector<std::string> ids;
    for (const auto& c : children) {
        auto sub = c.paneIDs();
        ids.insert(ids.end(), sub.begin(), sub.end());
    }
    return ids;
}

bool WorkspacePaneTree::contains(const std::string& id) const {
    if (!isSplit) return paneID == id;
    return std::any_of(children.begin(), children.end(), [&](const auto& c) { return c.contains(id); });
}

std::string WorkspacePaneTree::stableID() const {
    if (!isSplit) return "leaf:" + paneID;
    std::string s = "split:" + std::string(paneLayoutNames().name(layout)) + ":[";
    for (size_t i = 0; i < children.size(); ++i) {
        if (i) s += "|";
        s += children[i].stableID();
    }
    return s + "]";
}

std::optional<std::string> WorkspacePaneTree::splitKey() const {
    if (!isSplit) return std::nullopt;
    std::string key;
    for (size_t i = 0; i < children.size(); ++i) {
        if (i) key += "|";
        auto ids = children[i].paneIDs();
        for (size_t k = 0; k < ids.size(); ++k) {
            if (k) key += ",";
            key += ids[k];
        }
    }
    return key;
}

std::set<std::string> WorkspacePaneTree::splitKeys() const {
    std::set<std::string> keys;
    if (!isSplit) return keys;
    keys.insert(*splitKey());
    for (const auto& c : children) {
        auto sub = c.splitKeys();
        keys.insert(sub.begin(), sub.end());
    }
    return keys;
}

std::optional<int> WorkspacePaneTree::horizontalRunCount(const std::string& id) const {
    if (!isSplit) return paneID == id ? std::optional<int>(1) : std::nullopt;
    for (const auto& c : children) {
        if (!c.isSplit && c.paneID == id) return layout == PaneLayout::horizontal ? static_cast<int>(children.size()) : 1;
    }
    for (const auto& c : children) {
        if (auto r = c.horizontalRunCount(id)) return r;
    }
    return std::nullopt;
}

WorkspacePaneTree WorkspacePaneTree::inserting(const std::string& newID, const std::string& anchor, PaneLayout axis,
                                               bool before) const {
    if (!isSplit) {
        if (paneID != anchor) return *this;
        return before ? split(axis, {leaf(newID), leaf(anchor)}) : split(axis, {leaf(anchor), leaf(newID)});
    }
    if (layout == axis) {
        for (size_t i = 0; i < children.size(); ++i) {
            if (!children[i].isSplit && children[i].paneID == anchor) {
                WorkspacePaneTree copy = *this;
                copy.children.insert(copy.children.begin() + static_cast<std::ptrdiff_t>(before ? i : i + 1), leaf(newID));
                return copy;
            }
        }
    }
    WorkspacePaneTree copy = *this;
    for (auto& c : copy.children) {
        if (c.contains(anchor)) {
            c = c.inserting(newID, anchor, axis, before);
            break;
        }
    }
    return copy;
}

WorkspacePaneTree WorkspacePaneTree::autoInserting(const std::string& newID, const std::optional<std::string>& anchor,
                                                   int maxAcross) const {
    if (anchor && contains(*anchor)) {
        int run = horizontalRunCount(*anchor).value_or(1);
        PaneLayout axis = run >= maxAcross ? PaneLayout::vertical : PaneLayout::horizontal;
        return inserting(newID, *anchor, axis, false);
    }
    bool horizontal;
    if (!isSplit || layout == PaneLayout::vertical) {
        horizontal = maxAcross > 1;
    } else {
        horizontal = static_cast<int>(children.size()) < maxAcross;
    }
    return split(horizontal ? PaneLayout::horizontal : PaneLayout::vertical, {*this, leaf(newID)});
}

std::optional<WorkspacePaneTree> WorkspacePaneTree::removing(const std::string& id) const {
    if (!isSplit) {
        if (paneID == id) return std::nullopt;
        return *this;
    }
    std::vector<WorkspacePaneTree> kept;
    for (const auto& c : children) {
        if (auto r = c.removing(id)) kept.push_back(std::move(*r));
    }
    if (kept.empty()) return std::nullopt;
    if (kept.size() == 1) return std::move(kept[0]);
    return split(layout, std::move(kept));
}

WorkspacePaneTree WorkspacePaneTree::swapping(const std::string& a, const std::string& b) const {
    if (!isSplit) {
        if (paneID == a) return leaf(b);
        if (paneID == b) return leaf(a);
        return *this;
    }
    WorkspacePaneTree copy = *this;
    for (auto& c : copy.children) c = c.swapping(a, b);
    return copy;
}

std::optional<WorkspacePaneTree::KeyedFractions> WorkspacePaneTree::heroFractions(const std::string& orchestrator,
                                                                                   double weight) const {
    if (!isSplit) return std::nullopt;
    for (const auto& c : children) {
        if (!c.isSplit && c.paneID == orchestrator) {
            double sum = weight + static_cast<double>(children.size() - 1);
            std::vector<double> fractions;
            for (const auto& d : children) fractions.push_back(((!d.isSplit && d.paneID == orchestrator) ? weight : 1.0) / sum);
            return KeyedFractions{*splitKey(), fractions};
        }
    }
    for (const auto& c : children) {
        if (auto r = c.heroFractions(orchestrator, weight)) return r;
    }
    return std::nullopt;
}

std::vector<double> WorkspacePaneTree::normalizedFractions(const std::optional<std::vector<double>>& saved, int count) {
    if (count <= 0) return {};
    std::vector<double> fallback(static_cast<size_t>(count), 1.0 / count);
    if (!saved || saved->size() != static_cast<size_t>(count)) return fallback;
    double sum = 0;
    for (double v : *saved) {
        if (!std::isfinite(v) || v <= 0) return fallback;
        sum += v;
    }
    if (!(sum > 0) || !std::isfinite(sum)) return fallback;
    std::vector<double> result;
    for (double v : *saved) result.push_back(v / sum);
    return result;
}

std::optional<WorkspacePaneTree::KeyedFractions> WorkspacePaneTree::resizing(const std::string& id,
                                                                              WorkspacePaneDirection direction,
                                                                              const SplitFractions& saved,
                                                                              double amount) const {
    if (!isSplit) return std::nullopt;
    size_t i = 0;
    for (; i < children.size(); ++i)
        if (children[i].contains(id)) break;
    if (i == children.size()) return std::nullopt;
    if (auto r = children[i].resizing(id, direction, saved, amount)) return r;
    bool horizontalDirection = direction == WorkspacePaneDirection::left || direction == WorkspacePaneDirection::right;
    if ((layout == PaneLayout::horizontal) != horizontalDirection) return std::nullopt;
    bool towardsStart = direction == WorkspacePaneDirection::left || direction == WorkspacePaneDirection::up;
    if (towardsStart && i == 0) return std::nullopt;
    size_t n = towardsStart ? i - 1 : i + 1;
    if (n >= children.size()) return std::nullopt;
    std::string key = *splitKey();
    auto it = saved.find(key);
    auto fractions = normalizedFractions(it == saved.end() ? std::nullopt : std::optional(it->second),
                                         static_cast<int>(children.size()));
    double mean = (fractions[i] + fractions[n]) / 2;
    double room = fractions[n] - std::min(0.1, mean);
    double taken = room < 0 ? 0 : std::min(amount, room);
    if (!(taken > 0)) return std::nullopt;
    fractions[i] += taken;
    fractions[n] -= taken;
    return KeyedFractions{key, fractions};
}

std::vector<PaneFrame> WorkspacePaneTree::paneFrames(const PaneFrame& area) const {
    if (!isSplit) return {PaneFrame{paneID, area.minX, area.minY, area.maxX, area.maxY}};
    std::vector<PaneFrame> frames;
    if (children.empty()) return frames;
    double n = static_cast<double>(children.size());
    for (size_t k = 0; k < children.size(); ++k) {
        PaneFrame part = area;
        part.paneID.clear();
        double kk = static_cast<double>(k);
        if (layout == PaneLayout::horizontal) {
            double w = (area.maxX - area.minX) / n;
            part.minX = area.minX + kk * w;
            part.maxX = area.minX + (kk + 1) * w;
        } else {
            double h = (area.maxY - area.minY) / n;
            part.minY = area.minY + kk * h;
            part.maxY = area.minY + (kk + 1) * h;
        }
        auto sub = children[k].paneFrames(part);
        frames.insert(frames.end(), sub.begin(), sub.end());
    }
    return frames;
}

std::optional<std::string> PaneFrame::neighbor(const std::vector<PaneFrame>& frames, WorkspacePaneDirection d) const {
    struct Candidate {
        double gap;
        double cross;
        const PaneFrame* frame;
    };
    std::vector<Candidate> candidates;
    double cy = (minY + maxY) / 2, cx = (minX + maxX) / 2;
    for (const auto& k : frames) {
        if (k.paneID == paneID) continue;
        bool verticalOverlap = std::min(k.maxY, maxY) > std::max(k.minY, minY);
        bool horizontalOverlap = std::min(k.maxX, maxX) > std::max(k.minX, minX);
        double kcy = (k.minY + k.maxY) / 2, kcx = (k.minX + k.maxX) / 2;
        switch (d) {
            case WorkspacePaneDirection::left:
                if (k.maxX <= minX && verticalOverlap) candidates.push_back({minX - k.maxX, std::abs(kcy - cy), &k});
                break;
            case WorkspacePaneDirection::right:
                if (k.minX >= maxX && verticalOverlap) candidates.push_back({k.minX - maxX, std::abs(kcy - cy), &k});
                break;
            case WorkspacePaneDirection::up:
                if (k.maxY <= minY && horizontalOverlap) candidates.push_back({minY - k.maxY, std::abs(kcx - cx), &k});
                break;
            case WorkspacePaneDirection::down:
                if (k.minY >= maxY && horizontalOverlap) candidates.push_back({k.minY - maxY, std::abs(kcx - cx), &k});
                break;
        }
    }
    if (candidates.empty()) return std::nullopt;
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.gap != b.gap) return a.gap < b.gap;
        return a.cross < b.cross;
    });
    return candidates.front().frame->paneID;
}

Json toJSON(const WorkspacePaneTree& tree) {
    if (!tree.isSplit) return Json{{"leaf", Json{{"_0", tree.paneID}}}};
    Json children = Json::array();
    for (const auto& c : tree.children) children.push_back(toJSON(c));
    return Json{{"split", Json{{"_0", toJSON(tree.layout)}, {"_1", std::move(children)}}}};
}

bool fromJSON(const Json& j, WorkspacePaneTree& tree, const JsonPath& path) {
    ObjectMapper o(j, path);
    if (!o) return false;
    bool hasLeaf = o.has("leaf"), hasSplit = o.has("split");
    if (hasLeaf == hasSplit) {
        path.report("Invalid number of keys found, expected one.");
        return false;
    }
    if (hasLeaf) {
        ObjectMapper inner(*o.member("leaf"), path.field("leaf"));
        std::string id;
        if (!(inner && inner.map("_0", id))) return false;
        tree = WorkspacePaneTree::leaf(std::move(id));
        return true;
    }
    ObjectMapper inner(*o.member("split"), path.field("split"));
    PaneLayout layout = PaneLayout::horizontal;
    std::vector<WorkspacePaneTree> children;
    if (!(inner && inner.map("_0", layout) && inner.map("_1", children))) return false;
    tree = WorkspacePaneTree::split(layout, std::move(children));
    return true;
}

namespace PanePlacement {
namespace {
Provider& provider() {
    static Provider p;
    return p;
}
}  // namespace
int maxAcross() { return provider() ? provider()() : 5; }
void setMaxAcross(Provider p) { provider() = std::move(p); }
}  // namespace PanePlacement

}  // namespace kestrune
