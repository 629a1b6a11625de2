#include "Workspace/WorkspaceSpace.h"

#include <nlohmann/json.hpp>

#include "Workspace/AttentionInbox.h"

namespace kestrune {

const WireNames<WorkspaceSpace::Tint>& tintNames() {
    using T = WorkspaceSpace::Tint;
    static const WireNames<T> names{{{T::yellow, "yellow"},
                                     {T::red, "red"},
                                     {T::green, "green"},
                                     {T::blue, "blue"},
                                     {T::orange, "orange"},
                                     {T::purple, "purple"},
                                     {T::cyan, "cyan"},
                                     {T::pink, "pink"}}};
    return names;
}

const std::vector<WorkspaceSpace::Tint>& allTints() {
    static const std::vector<WorkspaceSpace::Tint> tints = [] {
        std::vector<WorkspaceSpace::Tint> all;
        for (const auto& [t, n] : tintNames().entries) all.push_back(t);
        return all;
    }();
    return tints;
}

// A tint is an object with exactly one member named after it, holding an empty object.
Json toJSON(WorkspaceSpace::Tint tint) { return Json{{std::string(tintNames().name(tint)), Json::object()}}; }

bool fromJSON(const Json& j, WorkspaceSpace::Tint& tint, const JsonPath& path) {
    if (!j.is_object()) {
        path.report("expected object");
        return false;
    }
    std::optional<WorkspaceSpace::Tint> found;
    int count = 0;
    for (auto it = j.begin(); it != j.end(); ++it) {
        if (auto t = tintNames().value(it.key())) {
            ++count;
            found = t;
            if (!it.value().is_object()) {
                path.field(it.key()).report("expected object");
                return false;
            }
        }
    }
    if (count != 1) {
        path.report("Invalid number of keys found, expected one.");
        return false;
    }
    tint = *found;
    return true;
}

WorkspaceSpace WorkspaceSpace::make(std::string id, std::string name, std::string detail, Tint tint,
                                    std::optional<std::string> path, std::optional<std::string> remoteHostID,
                                    bool pinned, std::optional<Date> unreadSince, std::set<std::string> activeSkillIDs,
                                    std::vector<WorkspaceTab> tabs, std::optional<std::string> selectedTabID) {
    WorkspaceSpace s;
    s.id = std::move(id);
    s.name = std::move(name);
    s.detail = std::move(detail);
    s.tint = tint;
    s.path = std::move(path);
    s.remoteHostID = std::move(remoteHostID);
    s.pinned = pinned;
    s.unreadSince = unreadSince;
    s.activeSkillIDs = std::move(activeSkillIDs);
    s.tabs = tabs.empty() ? std::vector<WorkspaceTab>{WorkspaceTab::defaultTab()} : std::move(tabs);
    s.selectedTabID = selectedTabID ? std::move(*selectedTabID) : s.tabs.front().id;
    return s;
}

const WorkspaceTab* WorkspaceSpace::tab(const std::string& tabID) const {
    for (const auto& t : tabs)
        if (t.id == tabID) return &t;
    return nullptr;
}

WorkspaceTab* WorkspaceSpace::tab(const std::string& tabID) {
    for (auto& t : tabs)
        if (t.id == tabID) return &t;
    return nullptr;
}

WorkspaceActivity WorkspaceSpace::activity() const {
    bool running = false, done = false, failed = false;
    for (const auto& t : tabs) {
        for (const auto& p : t.panes) {
            if (!AttentionInbox::isAgent(p.kind)) continue;
            if (p.status == AgentPane::Status::blocked) return WorkspaceActivity::question;
            running = running || p.status == AgentPane::Status::running;
            done = done || p.status == AgentPane::Status::done;
            failed = failed || p.status == AgentPane::Status::failed;
        }
    }
    // A failed turn waits for the user, whatever else works on.
    if (failed) return WorkspaceActivity::failed;
    if (running) return WorkspaceActivity::busy;
    if (done) return WorkspaceActivity::done;
    return WorkspaceActivity::idle;
}

Json toJSON(const WorkspaceSpace& s) {
    Json j = {{"id", s.id}, {"name", s.name}, {"detail", s.detail}, {"tint", toJSON(s.tint)}};
    putOptional(j, "path", s.path);
    putOptional(j, "remoteHostID", s.remoteHostID);
    j["pinned"] = s.pinned;
    if (s.unreadSince) j["unreadSince"] = dates::toReferenceJSON(*s.unreadSince);
    if (!s.activeSkillIDs.empty()) {
        Json ids = Json::array();
        for (const auto& id : s.activeSkillIDs) ids.push_back(id);
        j["activeSkillIDs"] = std::move(ids);
    }
    j["tabs"] = toJSON(s.tabs);
    j["selectedTabID"] = s.selectedTabID;
    return j;
}

bool fromJSON(const Json& j, WorkspaceSpace& s, const JsonPath& path) {
    ObjectMapper o(j, path);
    s = WorkspaceSpace{};
    std::vector<std::string> skills;
    std::optional<std::string> selected;
    if (!(o && o.map("id", s.id) && o.map("name", s.name) && o.map("detail", s.detail) && o.map("tint", s.tint) &&
          o.mapOptional("path", s.path) && o.mapOptional("remoteHostID", s.remoteHostID) &&
          o.mapOr("pinned", s.pinned) && o.mapOr("activeSkillIDs", skills) && o.mapOr("tabs", s.tabs) &&
          o.mapOptional("selectedTabID", selected)))
        return false;
    if (const Json* unread = o.member("unreadSince"); unread && !unread->is_null()) {
        Date at;
        if (!dates::fromReferenceJSON(*unread, at, path.field("unreadSince"))) return false;
        s.unreadSince = at;
    }
    s.activeSkillIDs = std::set<std::string>(skills.begin(), skills.end());
    if (s.tabs.empty()) s.tabs.push_back(WorkspaceTab::defaultTab());
    s.selectedTabID = (selected && s.tab(*selected)) ? *selected : s.tabs.front().id;
    return true;
}

}  // namespace kestrune
