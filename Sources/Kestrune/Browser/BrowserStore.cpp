/*
 * Keeps one shared controller per pane id and passes its address changes on to the owner's
 * callback. Erasing an entry drops just this store's reference, so a controller can outlive the
 * store, and the destructor therefore disconnects the remaining ones.
 */
#include "Browser/BrowserStore.h"

#include "Browser/BrowserController.h"

namespace kestrune {

BrowserStore::~BrowserStore() {
    // A controller that lets go of its page while the store goes reports nothing to an owner
    // that is going too.
    onPageURLChanged = nullptr;
    for (auto& [id, c] : controllers_)
        if (c) disconnect(c.get(), nullptr, this, nullptr);
}

std::shared_ptr<BrowserController> BrowserStore::controller(const std::string& paneID) {
    auto& c = controllers_[paneID];
    if (!c) {
        c = std::make_shared<BrowserController>();
        BrowserController* made = c.get();
        // The lambda holds a raw pointer because a shared one would make the controller's own
        // connection keep it alive. Empty addresses are not passed on.
        connect(made, &BrowserController::urlChanged, this, [this, made, paneID] {
            std::string url = made->currentURLString();
            if (!url.empty() && onPageURLChanged) onPageURLChanged(paneID, url);
        });
    }
    return c;
}

std::shared_ptr<BrowserController> BrowserStore::existing(const std::string& paneID) const {
    auto it = controllers_.find(paneID);
    return it == controllers_.end() ? nullptr : it->second;
}

void BrowserStore::closeAll(const std::vector<std::string>& paneIDs) {
    for (const auto& id : paneIDs) controllers_.erase(id);
}

void BrowserStore::retainOnly(const std::set<std::string>& paneIDs) {
    std::erase_if(controllers_, [&](const auto& entry) { return !paneIDs.count(entry.first); });
}

}  // namespace kestrune
