/*
 * Keeps controllers by pane id, and silences each one it drops by pane before destroying it.
 */
#include "MemoryGraph/GraphStore.h"

#include "MemoryGraph/GraphController.h"

namespace kestrune {

GraphStore::GraphStore() = default;
// Defined here, where GraphController is complete, as deleting through unique_ptr requires.
GraphStore::~GraphStore() = default;

GraphController& GraphStore::controller(const std::string& paneID) {
    auto& slot = controllers_[paneID];
    if (!slot) slot = std::make_unique<GraphController>();
    // The reference holds until the pane is dropped; adding other panes does not move the
    // controller.
    return *slot;
}

void GraphStore::closeAll(const std::vector<std::string>& paneIDs) {
    for (const auto& id : paneIDs) {
        auto it = controllers_.find(id);
        // Panes without a graph, or ids listed twice, are skipped.
        if (it == controllers_.end()) continue;
        it->second->removeAllMessageHandlers();
        controllers_.erase(it);
    }
}

void GraphStore::retainOnly(const std::set<std::string>& paneIDs) {
    for (auto it = controllers_.begin(); it != controllers_.end();) {
        if (paneIDs.count(it->first)) {
            ++it;
            continue;
        }
        it->second->removeAllMessageHandlers();
        it = controllers_.erase(it);
    }
}

}  // namespace kestrune
