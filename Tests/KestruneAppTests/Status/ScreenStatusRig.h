#pragma once
// An inference over fixture inputs, for the screen status tests.
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Panes/ScreenStatusInference.h"
#include "TestSupport.h"

namespace kestrune::statustest {

// An inference over fixture inputs: one pane per entry of `basenames`, screens set by the test.
struct Rig {
    std::vector<ScreenStatusInference::PanePID> panes;
    std::map<std::string, std::set<std::string>> basenames;
    std::map<std::string, std::string> screens;
    std::set<std::string> hooked;
    std::map<int32_t, ProcessTree::TreeMark> marks;  // nothing below a pane unless set
    std::vector<std::pair<std::string, AgentPane::Status>> emitted;
    int basenameCalls = 0;
    // The readers run on a pool thread while a test may change what they read.
    std::mutex lock;
    // Last, so that it goes first: its destructor waits for the poll in flight, which reads the
    // members above.
    ScreenStatusInference inference;
    void change(const std::function<void()>& f) {
        std::lock_guard hold(lock);
        f();
    }

    explicit Rig(AgentDetectionCatalog catalog = AgentDetectionCatalog::bundled()) : inference(std::move(catalog)) {
        inference.panePIDs = [this] {
            std::lock_guard hold(lock);
            return panes;
        };
        inference.treeMark = [this](int32_t pid) {
            std::lock_guard hold(lock);
            auto it = marks.find(pid);
            return it == marks.end() ? ProcessTree::TreeMark{} : it->second;
        };
        inference.commandBasenames = [this](int32_t pid) {
            std::lock_guard hold(lock);
            ++basenameCalls;
            for (const auto& p : panes)
                if (p.pid == pid) return basenames[p.paneID];
            return std::set<std::string>{};
        };
        inference.screenTail = [this](const std::string& id) -> std::optional<std::string> {
            std::lock_guard hold(lock);
            auto it = screens.find(id);
            if (it == screens.end()) return std::nullopt;
            return it->second;
        };
        // The rig's screens are whole.
        inference.screenText = inference.screenTail;
        inference.isHookCovered = [this](const std::string& id) {
            std::lock_guard hold(lock);
            return hooked.count(id) > 0;
        };
        inference.emit = [this](const std::string& id, AgentPane::Status s) { emitted.emplace_back(id, s); };
        inference.isActive = [] { return true; };
    }
    void add(const std::string& id, int32_t pid, const std::string& program) {
        panes.push_back({id, pid});
        basenames[id] = {"zsh", program};
    }
};

inline std::string screen(const std::string& rule, const std::string& state) {
    return testing::readFile(testing::fixturesDir() / "Screens" / rule / (state + ".txt"));
}

}  // namespace kestrune::statustest
