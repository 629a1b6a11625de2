#include "Platform/FirstFrameGate.h"

#include <vector>

namespace kestrune::platform {

namespace {

struct Gate {
    bool held = false;
    std::vector<std::function<void()>> waiting;
};

Gate& gate() {
    static Gate g;
    return g;
}

}  // namespace

void afterFirstFrame(std::function<void()> work) {
    if (!work) return;
    if (!gate().held) return work();
    gate().waiting.push_back(std::move(work));
}

void holdUntilFirstFrame() { gate().held = true; }

void openFirstFrameGate() {
    Gate& g = gate();
    if (!g.held) return;
    g.held = false;
    // Work that queues more work while this runs finds the gate open and runs it at once.
    auto waiting = std::move(g.waiting);
    g.waiting.clear();
    for (auto& work : waiting) work();
}

}  // namespace kestrune::platform
