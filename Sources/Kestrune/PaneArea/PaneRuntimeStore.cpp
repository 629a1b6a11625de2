/*
 * Keeps controllers and surfaces in two maps keyed by pane ID, and moves them to a waiting list
 * when their pane is dropped. A timer polls that list and destroys an entry once its controller no
 * longer counts as appeared, so nothing is destroyed inside drop() itself. Wherever both go
 * together, the surface is destroyed before the controller.
 */
#include "PaneArea/PaneRuntimeStore.h"

#include "Panes/AgentPaneController.h"

namespace kestrune {

PaneRuntimeStore::Surface::~Surface() {
    QObject::disconnect(status);
    if (coordinator) TerminalSurfaceView::dismantle(*coordinator);
}

PaneRuntimeStore::PaneRuntimeStore(std::function<void(const std::string&)> released, QObject* parent)
    : QObject(parent), released_(std::move(released)) {
    reaper_.setInterval(20);
    connect(&reaper_, &QTimer::timeout, this, &PaneRuntimeStore::reap);
}

PaneRuntimeStore::~PaneRuntimeStore() { clear(); }

AgentPaneController* PaneRuntimeStore::controller(const std::string& paneID) const {
    auto it = controllers_.find(paneID);
    return it == controllers_.end() ? nullptr : it->second.get();
}

PaneRuntimeStore::Surface* PaneRuntimeStore::surface(const std::string& paneID) const {
    auto it = surfaces_.find(paneID);
    return it == surfaces_.end() ? nullptr : it->second.get();
}

std::vector<std::string> PaneRuntimeStore::paneIDs() const {
    std::vector<std::string> ids;
    for (const auto& [id, c] : controllers_) ids.push_back(id);
    return ids;
}

std::set<std::string> PaneRuntimeStore::dyingIDs() const {
    std::set<std::string> ids;
    for (const auto& d : dying_) ids.insert(d.paneID);
    return ids;
}

void PaneRuntimeStore::add(const std::string& paneID, std::unique_ptr<AgentPaneController> controller,
                           std::unique_ptr<Surface> surface) {
    // Under an ID already in use, the old surface is destroyed first, then the old controller.
    surfaces_[paneID] = std::move(surface);
    controllers_[paneID] = std::move(controller);
}

void PaneRuntimeStore::drop(const std::string& paneID) {
    Dying d;
    d.paneID = paneID;
    if (auto it = controllers_.find(paneID); it != controllers_.end()) {
        d.controller = std::move(it->second);
        controllers_.erase(it);
    }
    if (auto it = surfaces_.find(paneID); it != surfaces_.end()) {
        d.surface = std::move(it->second);
        surfaces_.erase(it);
    }
    // An unknown ID is queued too, with null pointers, so the next tick still reports it through
    // released_.
    dying_.push_back(std::move(d));
    if (!reaper_.isActive()) reaper_.start();
}

// Destroys everything at once, even what is still on screen, and calls released_ for none of it.
void PaneRuntimeStore::clear() {
    reaper_.stop();
    dying_.clear();
    surfaces_.clear();
    controllers_.clear();
}

void PaneRuntimeStore::reap() {
    std::vector<std::string> gone;
    for (auto it = dying_.begin(); it != dying_.end();) {
        if (it->controller && it->controller->hasAppeared()) {
            ++it;  // its view is still on screen
            continue;
        }
        std::string id = it->paneID;
        it->surface.reset();
        it->controller.reset();
        it = dying_.erase(it);
        gone.push_back(std::move(id));
    }
    // IDs are collected first and reported last: a callback that calls drop() then neither
    // disturbs the loop over dying_ nor finds a timer about to be stopped.
    if (dying_.empty()) reaper_.stop();
    for (const auto& id : gone)
        if (!controllers_.count(id) && released_) released_(id);
}

}  // namespace kestrune
