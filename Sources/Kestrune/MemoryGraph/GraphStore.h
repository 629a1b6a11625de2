#pragma once
// One graph controller per graph pane, made on first use, so a pane's page survives its view
// being rebuilt; dropped with its pane.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace kestrune {

class GraphController;

class GraphStore {
public:
    GraphStore();
    ~GraphStore();
    GraphController& controller(const std::string& paneID);
    void closeAll(const std::vector<std::string>& paneIDs);
    void retainOnly(const std::set<std::string>& paneIDs);
    size_t size() const { return controllers_.size(); }

private:
    std::map<std::string, std::unique_ptr<GraphController>> controllers_;
};

}  // namespace kestrune
