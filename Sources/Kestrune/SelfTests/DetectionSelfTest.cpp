/*
 * Runs ScreenStatusInference against scripted screen texts beside a live AgentStatusCenter and
 * checks which statuses arrive. Pane "inferred" is known only by its screen, while pane "hooked"
 * has a status file. Inferred statuses are passed to the center's onStatus callback, so one
 * received list shows what a listener would get, and it is cleared before each phase. The order
 * matters: hook coverage must be registered before the first poll, and each later phase starts
 * from the state the previous one left.
 */
#include "SelfTests/DetectionSelfTest.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Panes/AgentStatusCenter.h"
#include "Panes/ScreenStatusInference.h"
#include "SelfTests/ReceivedStatuses.h"
#include "SelfTests/SelfTestSupport.h"
#include "Support/AppPaths.h"
#include "Support/AtomicFile.h"

namespace kestrune::DetectionSelfTest {

namespace {

namespace fs = std::filesystem;
using Received = SelfTestSupport::ReceivedStatuses;
using SelfTestSupport::failWith;

std::string text(const Received& received) { return SelfTestSupport::describe(received); }

// Matches on the pane alone, so an entry with any status counts.
bool hasEntry(const Received& received, const std::string& paneID) {
    for (const auto& r : received)
        if (r.first == paneID) return true;
    return false;
}

}  // namespace

int32_t run() {
    SelfTestSupport::ensureApplication();
    const SelfTestSupport::ScratchFolder scratch(fs::temp_directory_path() /
                                                 ("kestrune-detection-selftest-" + std::to_string(::getpid())));
    // A reference into scratch, which therefore has to live until the end of the run.
    const fs::path& root = scratch.path();

    AgentStatusCenter center(root, AppPaths::sharedRoot() / "memory-server.json", root / "opencode/plugin/kestrune.js");
    Received received;
    SelfTestSupport::recordStatuses(center, received);
    if (auto started = center.start(); !started) return failWith("detection self-test failed to start center: " + started.error());

    // The parentheses are escaped so that "(Y)es/(N)o" matches literally, and (?m) lets ^>$ match
    // a prompt standing alone on one line of a longer screen.
    AgentDetectionRule rule{"aider", "Aider", {"aider"}, {"Thinking"}, {"\\(Y\\)es/\\(N\\)o"}, {"(?m)^>$"}, std::nullopt};
    ScreenStatusInference inference(AgentDetectionCatalog({rule}));
    // The lambda below captures this map by reference, so changing an entry changes what the next
    // poll reads.
    std::map<std::string, std::string> screens;
    inference.panePIDs = [] {
        return std::vector<ScreenStatusInference::PanePID>{{"inferred", 111}, {"hooked", 222}};
    };
    // The process ID is ignored and both panes look like aider, which leaves hook coverage as the
    // only difference between them.
    inference.commandBasenames = [](int32_t) { return std::set<std::string>{"aider"}; };
    inference.screenTail = [&screens](const std::string& paneID) -> std::optional<std::string> {
        auto it = screens.find(paneID);
        if (it == screens.end()) return std::nullopt;
        return it->second;
    };
    inference.isHookCovered = [&center](const std::string& paneID) { return center.hookCoveredPanes().count(paneID) > 0; };
    inference.emit = [&center](const std::string& paneID, AgentPane::Status status) {
        if (!center.hookCoveredPanes().count(paneID) && center.onStatus) center.onStatus(paneID, status);
    };
    inference.isActive = [] { return true; };

    (void)files::writeAtomically(center.statusDirectory / "hooked", "running " + center.statusToken("hooked"));
    // The center notices the status file in its own time, so the test waits for coverage instead
    // of polling at once.
    bool covered = SelfTestSupport::waitUntil(5, [&] { return center.hookCoveredPanes().count("hooked") > 0; });
    if (!covered) return failWith("detection self-test failed: hook status never registered as covered");

    // Drops whatever the hook itself reported for "hooked"; that entry would otherwise look like a
    // leaked inference below.
    received.clear();
    screens["inferred"] = "Add file.py to the chat? (Y)es/(N)o [Yes]:";
    screens["hooked"] = "Apply this edit? (Y)es/(N)o";
    inference.poll();
    if (inference.inferredAgentName("inferred") != std::optional<std::string>("Aider") ||
        inference.inferredAgentName("hooked").has_value())
        return failWith("detection self-test failed: recognized-name resolution wrong");
    bool blocked = false;
    // A question on screen must be reported on the very first poll, unlike the busy and idle
    // screens further down.
    for (const auto& r : received)
        if (r.first == "inferred" && r.second == AgentPane::Status::blocked) blocked = true;
    if (!blocked) return failWith("detection self-test failed: needsInput did not emit blocked immediately: " + text(received));
    if (hasEntry(received, "hooked"))
        return failWith("detection self-test failed: hook-covered pane leaked an inferred status: " + text(received));

    received.clear();
    screens["inferred"] = "Thinking about your request...";
    inference.poll();
    if (!received.empty())
        return failWith("detection self-test failed: busy emitted on first poll (no debounce): " + text(received));
    // The screen is unchanged; the second matching poll confirms it. Comparing the whole list also
    // proves that "hooked" stayed silent, although its screen still shows a question.
    inference.poll();
    if (received != Received{{"inferred", AgentPane::Status::running}})
        return failWith("detection self-test failed: busy did not emit running on second poll: " + text(received));

    received.clear();
    // Leaving the running state is debounced the same way: nothing after one poll, one idle entry
    // after two.
    screens["inferred"] = ">";
    inference.poll();
    if (!received.empty())
        return failWith("detection self-test failed: idle emitted on first poll (no debounce): " + text(received));
    inference.poll();
    if (received != Received{{"inferred", AgentPane::Status::idle}})
        return failWith("detection self-test failed: idle did not emit on second poll: " + text(received));

    center.stop();
    std::printf("detection self-test passed\n");
    std::fflush(stdout);
    return 0;
}

}  // namespace kestrune::DetectionSelfTest
