#pragma once
// One browser controller per pane id of a window, made on first use and dropped with its pane.
// Dropping only lets go of the store's reference: an operation still waiting on the page keeps
// its controller until it completes.
#include <QObject>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace kestrune {

class BrowserController;

class BrowserStore : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~BrowserStore() override;

    // Does not look at the pane's kind: its callers do.
    std::shared_ptr<BrowserController> controller(const std::string& paneID);
    // The stored controller, without making one.
    std::shared_ptr<BrowserController> existing(const std::string& paneID) const;
    void closeAll(const std::vector<std::string>& paneIDs);
    void retainOnly(const std::set<std::string>& paneIDs);
    size_t size() const { return controllers_.size(); }

    // Told each page address a controller comes to show, so the pane can keep it.
    std::function<void(const std::string& paneID, const std::string& url)> onPageURLChanged;

private:
    std::map<std::string, std::shared_ptr<BrowserController>> controllers_;
};

}  // namespace kestrune
