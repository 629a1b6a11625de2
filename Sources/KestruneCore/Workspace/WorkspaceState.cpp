#include "Workspace/WorkspaceState.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "Support/UUID.h"
#include "Support/Unicode.h"

namespace kestrune {

// MARK: JSON

Json toJSON(const WorkspaceState& s) {
    return Json{{"spaces", toJSON(s.spaces)},
                {"selectedSpaceID", s.selectedSpaceID},
                {"transientLaunchProfiles", toJSON(s.transientLaunchProfiles)}};
}

bool fromJSON(const Json& j, WorkspaceState& s, const JsonPath& path) {
    ObjectMapper o(j, path);
    s = WorkspaceState{};
    return o && o.map("spaces", s.spaces) && o.map("selectedSpaceID", s.selectedSpaceID) &&
           o.mapOr("transientLaunchProfiles", s.transientLaunchProfiles);
}

// MARK: Lookups

const WorkspaceSpace* WorkspaceState::space(const std::string& id) const {
    for (const auto& s : spaces)
        if (s.id == id) return &s;
    return nullptr;
}

WorkspaceSpace* WorkspaceState::space(const std::string& id) {
    for (auto& s : spaces)
        if (s.id == id) return &s;
    return nullptr;
}

WorkspaceSpace* WorkspaceState::selectedSpace() { return space(selectedSpaceID); }
const WorkspaceSpace* WorkspaceState::selectedSpace() const { return space(selectedSpaceID); }

WorkspaceTab* WorkspaceState::selectedTab() {
    auto* s = selectedSpace();
    return s ? s->tab(s->selectedTabID) : nullptr;
}

const WorkspaceTab* WorkspaceState::selectedTab() const {
    auto* s = selectedSpace();
    return s ? s->tab(s->selectedTabID) : nullptr;
}

const AgentPane* WorkspaceState::findPane(const std::string& paneID) const {
    for (const auto& s : spaces)
        for (const auto& t : s.tabs)
            if (auto* p = t.pane(paneID)) return p;
    return nullptr;
}

// MARK: Preview

const WorkspaceState& WorkspaceState::preview() {
    static const WorkspaceState state = [] {
        using T = WorkspaceSpace::Tint;
        WorkspaceState s;
        s.spaces.push_back(WorkspaceSpace::make("atlas", "atlas", "feature/pane-split", T::yellow, std::nullopt,
                                                std::nullopt, false, std::nullopt, {},
                                                {WorkspaceTab::make("opencode", "opencode"),
                                                 WorkspaceTab::make("atlas", "atlas")},
                                                std::string("atlas")));
        s.spaces.push_back(WorkspaceSpace::make("harbor", "harbor", "fix/login-retry", T::red));
        s.spaces.push_back(WorkspaceSpace::make("meadow", "meadow", "main", T::green));
        s.selectedSpaceID = "atlas";
        return s;
    }();
    return state;
}

// MARK: Workspaces

std::vector<WorkspaceSpace> WorkspaceState::orderedSpaces() const {
    std::vector<WorkspaceSpace> ordered;
    for (const auto& s : spaces)
        if (s.pinned) ordered.push_back(s);
    for (const auto& s : spaces)
        if (!s.pinned) ordered.push_back(s);
    return ordered;
}

std::vector<const WorkspaceSpace*> WorkspaceState::spacesInOrder() const {
    std::vector<const WorkspaceSpace*> ordered;
    ordered.reserve(spaces.size());
    for (const auto& s : spaces)
        if (s.pinned) ordered.push_back(&s);
    for (const auto& s : spaces)
        if (!s.pinned) ordered.push_back(&s);
    return ordered;
}

bool WorkspaceState::spacesAreInOrder() const {
    return std::is_partitioned(spaces.begin(), spaces.end(), [](const WorkspaceSpace& s) { return s.pinned; });
}

namespace {

// The folder's path with "." and ".." components resolved, as a file URL's standardized path.
std::string standardizedPath(const std::string& path) {
    std::filesystem::path p(path);
    std::string s = p.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

std::string lastComponent(const std::string& path) {
    std::string s = path;
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    if (s == "/") return "/";
    auto slash = s.rfind('/');
    return slash == std::string::npos ? s : s.substr(slash + 1);
}

std::string cleanTabName(const std::string& name) {
    std::string t = unicode::trimmed(name);
    return t.empty() ? "Untitled" : t;
}

int wrappedIndex(int k, int offset, int n) { return ((k + (offset % n)) + n) % n; }

}  // namespace

void WorkspaceState::addWorkspace(const std::string& folderPath) {
    std::string p = standardizedPath(folderPath);
    if (space(p)) {
        selectedSpaceID = p;
        return;
    }
    std::string name = lastComponent(p);
    if (name.empty()) name = p;
    spaces.push_back(WorkspaceSpace::make(p, name, p, WorkspaceSpace::Tint::blue, p));
    selectedSpaceID = p;
}

void WorkspaceState::addRemoteWorkspace(const std::string& hostID, const std::string& path, const std::string& hostLabel) {
    std::string id = "remote:" + hostID + ":" + path;
    if (space(id)) {
        selectedSpaceID = id;
        return;
    }
    std::string name = lastComponent(path);
    if (name.empty()) name = path;
    spaces.push_back(WorkspaceSpace::make(id, name, hostLabel + ":" + path, WorkspaceSpace::Tint::purple, path, hostID));
    selectedSpaceID = id;
}

void WorkspaceState::setWorkspacePath(const std::string& path, const std::string& id) {
    if (auto* s = space(id)) s->path = path;
}

void WorkspaceState::setWorkspaceTint(WorkspaceSpace::Tint tint, const std::string& id) {
    if (auto* s = space(id)) s->tint = tint;
}

void WorkspaceState::closeWorkspace(const std::string& id) {
    auto it = std::find_if(spaces.begin(), spaces.end(), [&](const auto& s) { return s.id == id; });
    if (it == spaces.end()) return;
    size_t i = static_cast<size_t>(it - spaces.begin());
    bool wasSelected = selectedSpaceID == id;
    spaces.erase(it);
    if (spaces.empty()) {
        selectedSpaceID.clear();
    } else if (wasSelected) {
        selectedSpaceID = spaces[std::min(i, spaces.size() - 1)].id;
    }
}

void WorkspaceState::togglePin(const std::string& id) {
    if (auto* s = space(id)) s->pinned = !s->pinned;
}

void WorkspaceState::setSkill(const std::string& skillID, bool active, const std::string& spaceID) {
    auto* s = space(spaceID);
    if (!s) return;
    if (active) {
        s->activeSkillIDs.insert(skillID);
    } else {
        s->activeSkillIDs.erase(skillID);
    }
}

void WorkspaceState::markUnread(const std::string& id, Date date) {
    if (auto* s = space(id)) s->unreadSince = date;
}

void WorkspaceState::markRead(const std::string& id) {
    if (auto* s = space(id)) s->unreadSince.reset();
}

void WorkspaceState::selectAdjacentWorkspace(int offset) {
    if (offset == 0) return;
    auto ordered = orderedSpaces();
    int n = static_cast<int>(ordered.size());
    if (n < 2) return;
    int k = -1;
    for (int i = 0; i < n; ++i)
        if (ordered[static_cast<size_t>(i)].id == selectedSpaceID) {
            k = i;
            break;
        }
    if (k < 0) return;
    selectedSpaceID = ordered[static_cast<size_t>(wrappedIndex(k, offset, n))].id;
}

void WorkspaceState::selectWorkspace(int index) {
    auto ordered = orderedSpaces();
    if (index < 0 || index >= static_cast<int>(ordered.size())) return;
    selectedSpaceID = ordered[static_cast<size_t>(index)].id;
}

// MARK: Tabs

void WorkspaceState::selectTab(const std::string& id) {
    auto* s = selectedSpace();
    if (s && s->tab(id)) s->selectedTabID = id;
}

void WorkspaceState::renameTab(const std::string& id, const std::string& name) {
    auto* s = selectedSpace();
    if (!s) return;
    if (auto* t = s->tab(id)) t->name = cleanTabName(name);
}

std::string WorkspaceState::addTab(const std::string& name, const std::optional<std::string>& spaceID) {
    auto* s = spaceID ? space(*spaceID) : selectedSpace();
    if (!s) return "";
    auto tab = WorkspaceTab::make(uuid::make(), cleanTabName(name));
    s->tabs.push_back(tab);
    s->selectedTabID = tab.id;
    return tab.id;
}

void WorkspaceState::closeTab(const std::string& id) {
    auto* s = selectedSpace();
    if (!s) return;
    auto it = std::find_if(s->tabs.begin(), s->tabs.end(), [&](const auto& t) { return t.id == id; });
    if (it == s->tabs.end()) return;
    size_t j = static_cast<size_t>(it - s->tabs.begin());
    bool wasSelected = s->selectedTabID == id;
    s->tabs.erase(it);
    if (s->tabs.empty()) {
        s->tabs.push_back(WorkspaceTab::defaultTab());
        s->selectedTabID = "main";
    } else if (wasSelected) {
        s->selectedTabID = s->tabs[std::min(j, s->tabs.size() - 1)].id;
    }
}

void WorkspaceState::moveTab(const std::string& id, int offset) {
    if (offset == 0) return;
    auto* s = selectedSpace();
    if (!s) return;
    auto it = std::find_if(s->tabs.begin(), s->tabs.end(), [&](const auto& t) { return t.id == id; });
    if (it == s->tabs.end()) return;
    long j = it - s->tabs.begin();
    long count = static_cast<long>(s->tabs.size());
    long target = std::min(j + static_cast<long>(offset), count - 1);
    if (target < 0) target = 0;
    if (target == j) return;
    WorkspaceTab tab = std::move(*it);
    s->tabs.erase(it);
    s->tabs.insert(s->tabs.begin() + target, std::move(tab));
}

void WorkspaceState::selectAdjacentTab(int offset) {
    if (offset == 0) return;
    auto* s = selectedSpace();
    if (!s) return;
    int n = static_cast<int>(s->tabs.size());
    int k = -1;
    for (int i = 0; i < n; ++i)
        if (s->tabs[static_cast<size_t>(i)].id == s->selectedTabID) {
            k = i;
            break;
        }
    if (k < 0) return;
    s->selectedTabID = s->tabs[static_cast<size_t>(wrappedIndex(k, offset, n))].id;
}

// MARK: The selected tab's layout

void WorkspaceState::toggleSelectedTabPaneLayout() {
    auto* t = selectedTab();
    if (!t) return;
    setSelectedTabPaneLayout(t->paneLayout == PaneLayout::horizontal ? PaneLayout::vertical : PaneLayout::horizontal);
}

void WorkspaceState::setSelectedTabPaneLayout(PaneLayout layout) {
    auto* t = selectedTab();
    if (!t) return;
    t->paneLayout = layout;
    if (t->paneTree && t->paneTree->isSplit) t->paneTree->layout = layout;
}

void WorkspaceState::setSelectedTabPaneSplitFractions(const std::vector<double>& fractions, const std::string& key) {
    if (key.empty()) return;
    auto* t = selectedTab();
    if (!t) return;
    std::vector<double> kept;
    double sum = 0;
    for (double v : fractions) {
        if (std::isfinite(v) && v > 0) {
            kept.push_back(v);
            sum += v;
        }
    }
    if (kept.size() >= 2 && sum > 0 && std::isfinite(sum)) {
        for (double& v : kept) v /= sum;
        t->paneSplitFractions[key] = kept;
    } else {
        t->paneSplitFractions.erase(key);
    }
}

void WorkspaceState::resizeSelectedAgentPane(WorkspacePaneDirection direction, double amount) {
    if (!std::isfinite(amount) || !(amount > 0)) return;
    auto* t = selectedTab();
    if (!t || !t->selectedPaneID) return;
    auto tree = t->effectivePaneTree();
    if (!tree) return;
    if (auto r = tree->resizing(*t->selectedPaneID, direction, t->paneSplitFractions, amount)) {
        t->paneSplitFractions[r->first] = r->second;
    }
}

// MARK: References

namespace WorkspaceRef {

std::optional<std::string> resolve(const std::string& reference, const std::vector<Entry>& entries) {
    std::string trimmed = unicode::trimmed(reference);
    std::string lowered = unicode::lowercased(trimmed);
    for (const auto& e : entries)
        if (unicode::lowercased(e.name) == lowered) return e.id;
    // A decimal integer: optional sign, digits only.
    std::string_view digits = trimmed;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    int64_t n = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
    if (negative) return std::nullopt;  // never within 1...count
    if (n >= 1 && n <= static_cast<int64_t>(entries.size())) return entries[static_cast<size_t>(n - 1)].id;
    return std::nullopt;
}

}  // namespace WorkspaceRef

}  // namespace kestrune
