/*
 * Starts the automation server on a socket and calls it through the client, from background
 * threads, while the calling thread waits and watches. run() first binds the shared action layer
 * to a sample state, since the server's answers depend on it. The first phase checks plain calls
 * and the error for an unknown pane; the second leaves an approval open and checks that another
 * call still gets through. Each call reports through a Slot, and once the server is running, every
 * way out stops it.
 */
#include "SelfTests/AutomationSelfTest.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "Automation/AppActions.h"
#include "Automation/AutomationClient.h"
#include "Automation/AutomationMethodRecords.h"
#include "Automation/AutomationServer.h"
#include "Panes/PaneHostStore.h"
#include "SelfTests/SelfTestSupport.h"

namespace kestrune::AutomationSelfTest {

namespace {

// What one background client call left behind; `done` is published last.
struct Slot {
    // Needed because the waiting thread may look at the fields before the call has finished, as it
    // does when an approval never shows up.
    std::mutex mutex;
    std::optional<std::string> decision;
    std::optional<std::string> failure;
    std::atomic<bool> done{false};
    void finish(std::optional<std::string> d, std::optional<std::string> f) {
        {
            std::lock_guard lock(mutex);
            decision = std::move(d);
            failure = std::move(f);
        }
        // The release store pairs with the acquire loads of the waiting thread: whoever sees true
        // also sees both fields as written above.
        done.store(true, std::memory_order_release);
    }
};

std::string errorText(const AutomationClient::ClientError& e) { return e.describe(); }

// The sample workspaces with one agent pane: approvals are held only for panes of the window.
WorkspaceState fixture(std::string& paneID) {
    WorkspaceState state = WorkspaceState::preview();
    WorkspaceState::ProfilePaneOptions options;
    options.name = "chat-pane";
    paneID = state.addAgentPane(defaultLaunchProfile(AgentPane::Kind::claude), options);
    return state;
}

// Returns nothing on success and otherwise the reason, so the result can go straight into a Slot
// as its failure.
std::optional<std::string> phaseOne(const AutomationClient& client) {
    auto caps = client.call<AutomationMethod::capabilities>(NoParams{});
    if (!caps) return "client error " + errorText(caps.error());
    if (caps->schemaVersion != AutomationWire::schemaVersion || caps->methods != AutomationWire::methodNames())
        return "capabilities mismatch";
    auto list = client.call<AutomationMethod::listWorkspaces>(NoParams{});
    if (!list) return "client error " + errorText(list.error());
    if (list->workspaces.empty()) return "listWorkspaces returned empty";
    auto status = client.call<AutomationMethod::paneStatus>(PaneStatusParams{"nope"});
    if (status) return "paneStatus(nope) unexpectedly succeeded";
    // A broken connection would fail this call as well, so the kind is checked before the code:
    // the server itself must have answered that the pane is not found.
    if (status.error().kind != AutomationClient::ClientError::Kind::rpc ||
        status.error().code != code(AutomationErrorCode::paneNotFound))
        return "paneStatus(nope) wrong error " + errorText(status.error());
    return std::nullopt;
}

std::optional<std::string> approvalDoesNotWedgeTheSocket(const AutomationClient& client, const std::string& paneID) {
    using SelfTestSupport::waitUntil;
    // Shared with the detached thread, which may still write its result after this function has
    // given up waiting and returned.
    auto a = std::make_shared<Slot>();
    std::thread([client, a, paneID] {
        auto r = client.call<AutomationMethod::agentApproval>(AgentApprovalParams{paneID, "Bash", R"({"command":"ls"})"});
        if (r) a->finish(r->decision, std::nullopt);
        else a->finish(std::nullopt, "agentApproval client error " + errorText(r.error()));
    }).detach();
    std::optional<std::string> pendingID;
    // The approval call cannot return yet, so its arrival is seen by polling the list of open
    // approvals. The id is kept for resolving it later.
    bool parked = waitUntil(5, [&] {
        auto open = AppActions::shared().approvals().pending();
        pendingID = open.empty() ? std::nullopt : std::optional(open.front().id);
        return pendingID.has_value();
    });
    if (!parked) {
        std::lock_guard lock(a->mutex);
        return "approval never reached the broker (still " + a->decision.value_or(a->failure.value_or("unanswered")) + ")";
    }
    auto b = std::make_shared<Slot>();
    std::thread([client, b] {
        auto r = client.call<AutomationMethod::capabilities>(NoParams{});
        // Success leaves both fields empty; here it matters that the call ended and did not fail.
        if (r) b->finish(std::nullopt, std::nullopt);
        else b->finish(std::nullopt, "second call errored " + errorText(r.error()));
    }).detach();
    if (!waitUntil(5, [&] { return b->done.load(std::memory_order_acquire); }))
        return "a pending approval wedged the socket: the second call never completed";
    if (b->failure) return b->failure;
    // Checked after the second call has finished, which proves that both were open at the same
    // time and the approval was still waiting.
    if (a->done.load(std::memory_order_acquire)) return "the approval answered itself instead of waiting";
    if (!pendingID) return "lost the pending approval id";
    AppActions::shared().approvals().resolve(*pendingID, AgentApprovalDecision::allowOnce);
    if (!waitUntil(5, [&] { return a->done.load(std::memory_order_acquire); }))
        return "resolving the approval never reached the waiting hook";
    std::lock_guard lock(a->mutex);
    if (a->failure) return a->failure;
    // An empty decision also compares unequal, so an answer without a decision fails here too.
    if (a->decision != "allowOnce")
        return "approval answered " + a->decision.value_or("nothing") + ", expected allowOnce";
    return std::nullopt;
}

int fail(const std::string& reason) {
    std::fprintf(stderr, "automation self-test failed; %s\n", reason.c_str());
    return 1;
}

}  // namespace

int run() {
    // The process id in the name keeps runs at the same time on separate sockets. The slash is
    // added when missing, because the name is joined as plain text.
    std::string temp = std::filesystem::temp_directory_path().string();
    if (!temp.empty() && temp.back() != '/') temp += '/';
    return run(temp + "kestrune-selftest-" + std::to_string(::getpid()) + ".sock");
}

int run(const std::string& socketPath) {
    SelfTestSupport::ensureApplication();
    // The fixture state stands behind the shared action layer for the rest of the process.
    static std::string paneID;
    // Initialised after paneID, which fixture() fills in. Both are static because the functions
    // bound below go on using the state after this call returns.
    static WorkspaceState box = fixture(paneID);
    // Never deleted, so the pointer held by the shared action layer stays valid until the process
    // ends.
    static auto* hosts = new PaneHostStore;
    AppActions::shared().bind({[] { return box; }, [](const WorkspaceState& s) { box = s; }}, hosts,
                              AgentLaunchProfile::defaultProfiles());
    auto& server = AutomationServer::shared();
    server.socketPath = socketPath;
    server.start();
    if (!server.isRunning()) return fail("server did not start");
    AutomationClient client(socketPath, std::nullopt);

    auto one = std::make_shared<Slot>();
    std::thread([client, one] { one->finish(std::nullopt, phaseOne(client)); }).detach();
    SelfTestSupport::waitUntil(10, [&] { return one->done.load(std::memory_order_acquire); });
    // Reads the flag again instead of using the wait's result, so an answer that came at the last
    // moment still counts.
    if (!one->done.load(std::memory_order_acquire)) {
        server.stop();
        return fail("client timed out");
    }
    if (one->failure) {
        server.stop();
        return fail(*one->failure);
    }
    auto reason = approvalDoesNotWedgeTheSocket(client, paneID);
    server.stop();
    if (reason) return fail(*reason);
    std::printf("automation self-test passed\n");
    std::fflush(stdout);
    return 0;
}

}  // namespace kestrune::AutomationSelfTest
