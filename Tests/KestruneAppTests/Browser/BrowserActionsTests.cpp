// The browser methods through the action layer's request entry, over a state of the test's own.
#include <gtest/gtest.h>

#include "Automation/AppActions.h"
#include "Browser/BrowserStore.h"
#include "Platform/QtScheduler.h"
#include "BrowserTestSupport.h"

namespace kestrune {
namespace {

// Sends the browser methods as JSON-RPC lines through the action layer and checks both the replies
// and the workspace state they leave behind. The fixture owns that state and binds a getter and a
// setter over it, so a test may change it directly between calls and the next call sees the
// change. Pages live in a separate store, which is why having a pane and having a page are checked
// apart. Only the last test loads pages, from a loopback server; the others stop before one is
// needed.
class BrowserActionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::browserApp();
        actions = std::make_unique<AppActions>(QtScheduler::shared());
        state = WorkspaceState::preview();
        // The setter replaces the whole state, so a pointer into it does not survive a call. The
        // tests therefore keep ids as strings and look panes up again.
        actions->bind({[this] { return state; }, [this](const WorkspaceState& s) { state = s; }}, nullptr, {});
        actions->bindBrowsers(&browsers);
    }
    // Every request can carry id 1 because each call waits for its reply before the next is sent.
    // Without a reply the expectation fails and a default Json comes back instead of an empty
    // optional being dereferenced.
    Json call(const std::string& method, const Json& params) {
        std::string line = encodeJSON(Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}});
        auto reply = testing::await(actions->handle(line), std::chrono::seconds(30));
        EXPECT_TRUE(reply) << line;
        return reply ? *parseJSON(*reply) : Json();
    }
    // A reply without an error gives the empty string, so comparing with an expected message also
    // fails when the call succeeded.
    static std::string message(const Json& reply) {
        return reply.contains("error") ? reply["error"]["message"].get<std::string>() : "";
    }
    std::optional<AgentPane> pane(const std::string& id) { return AppActions::findPane(id, state); }
    std::string createdPane(const Json& params) {
        Json r = call("createBrowserPane", params);
        EXPECT_TRUE(r.contains("result")) << r.dump();
        return r.contains("result") ? r["result"]["paneID"].get<std::string>() : "";
    }

    // Declared ahead of the action layer, which is given its address: members are destroyed in
    // reverse order, so the store goes last.
    BrowserStore browsers;
    std::unique_ptr<AppActions> actions;
    WorkspaceState state;
};

TEST_F(BrowserActionsTest, CreatingPanes) {
    std::string shownTab = state.selectedSpace()->selectedTabID;
    std::string plain = createdPane(Json::object());
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(pane(plain)->kind, AgentPane::Kind::browser);
    EXPECT_FALSE(pane(plain)->url);
    EXPECT_EQ(AppActions::locate(plain, state)->tabID, shownTab);
    EXPECT_EQ(browsers.size(), 0u);  // no page until the pane is shown or navigated

    // A caller in a tab that is not shown gets the pane in its own tab; the tab stays hidden.
    std::string hiddenTab = state.addTab("side");
    // With no callerPaneID the pane lands in the selected tab, here the one just added. Selecting
    // shownTab afterwards is what hides the caller's tab.
    std::string caller = createdPane({{"url", "example.com"}});
    state.selectTab(shownTab);
    std::string beside = createdPane({{"url", " example.com "}, {"callerPaneID", caller}});
    EXPECT_EQ(AppActions::locate(beside, state)->tabID, hiddenTab);
    EXPECT_EQ(pane(beside)->url, " example.com ");  // stored as given
    EXPECT_EQ(state.selectedSpace()->selectedTabID, shownTab);

    // An unknown caller is no error: the pane goes to the selected tab.
    std::string fallback = createdPane({{"callerPaneID", "no-such-pane"}});
    EXPECT_EQ(AppActions::locate(fallback, state)->tabID, shownTab);

    // An empty state has no tab to fall back on. This comes last because it drops every pane made
    // above.
    state = WorkspaceState();
    EXPECT_EQ(message(call("createBrowserPane", Json::object())), "no active tab for browser pane");
}

TEST_F(BrowserActionsTest, LookupErrorsOfEveryPageMethod) {
    std::string terminal = state.addTerminalPane(std::nullopt, std::nullopt);
    // Each entry carries the method's other parameters, so that the pane id is the thing each call
    // fails on.
    const std::vector<std::pair<std::string, Json>> methods = {
        {"browserNavigate", {{"url", "about:blank"}}}, {"browserSnapshot", Json::object()},
        {"browserClick", {{"ref", "0"}}},               {"browserType", {{"ref", "0"}, {"text", "x"}}},
        {"browserEval", {{"script", "1"}}},             {"browserScreenshot", Json::object()},
    };
    for (const auto& [method, base] : methods) {
        Json params = base;
        params["paneID"] = terminal;
        Json r = call(method, params);
        EXPECT_EQ(message(r), "pane " + terminal + " is not a browser pane") << method;
        // JSON-RPC's code for invalid parameters.
        EXPECT_EQ(r["error"]["code"], -32602) << method;
        params["paneID"] = "no-such-pane";
        // Checked before the messages are compared, since two replies without an error would both
        // give an empty message and match.
        EXPECT_TRUE(call(method, params).contains("error")) << method;
        EXPECT_EQ(message(call(method, params)), message(call("paneStatus", {{"paneID", "no-such-pane"}}))) << method;
    }
    // Without the window's browser store the action layer is not bound for browsers.
    std::string browser = createdPane(Json::object());
    actions->bindBrowsers(nullptr);
    EXPECT_EQ(message(call("browserEval", {{"paneID", browser}, {"script", "1"}})), "app not ready: no workspace state bound");
}

TEST_F(BrowserActionsTest, DrivingAPage) {
    testing::LoopbackHTTP http;
    std::string id = createdPane(Json::object());
    // The blank address is refused, and the message repeats it untrimmed.
    EXPECT_EQ(message(call("browserNavigate", {{"paneID", id}, {"url", " \t "}})), "could not parse url:  \t ");
    // Nothing is expected to answer on port 1, yet the reply is ok: it says that the navigation
    // ended, not that a page arrived.
    EXPECT_EQ(call("browserNavigate", {{"paneID", id}, {"url", "http://127.0.0.1:1/"}})["result"]["ok"], true);
    EXPECT_EQ(call("browserNavigate", {{"paneID", id}, {"url", http.url("/form")}})["result"]["ok"], true);
    EXPECT_EQ(browsers.size(), 1u);

    // Gives the page exactly three elements, refs 0 to 2. The button changes the title, which
    // makes a click visible to a later browserEval.
    call("browserEval", {{"paneID", id},
                         {"script", "document.body.innerHTML = \"<button onclick=\\\"document.title='went'\\\">Go</button>"
                                    "<a href='x'>Link</a><input>\"; 0"}});
    EXPECT_EQ(call("browserSnapshot", {{"paneID", id}})["result"]["outline"],
              "[0] <button button> \"Go\"\n[1] <a a> \"Link\"\n[2] <input input> \"\"");
    EXPECT_EQ(call("browserClick", {{"paneID", id}, {"ref", "0"}})["result"]["ok"], true);
    EXPECT_EQ(call("browserEval", {{"paneID", id}, {"script", "document.title"}})["result"]["value"], "went");
    // Ref 7 is a proper number that the outline does not contain, so the error differs from the
    // one for a malformed ref below.
    EXPECT_EQ(message(call("browserClick", {{"paneID", id}, {"ref", "7"}})), "click: not found");
    EXPECT_EQ(call("browserType", {{"paneID", id}, {"ref", "2"}, {"text", "typed \"text\""}})["result"]["ok"], true);
    EXPECT_EQ(call("browserEval", {{"paneID", id}, {"script", "document.querySelector('input').value"}})["result"]["value"],
              "typed \"text\"");
    EXPECT_EQ(message(call("browserType", {{"paneID", id}, {"ref", "7"}, {"text", "x"}})), "type: not found");
    // A ref is the outline's number: a selector, the bracketed form or nothing is told so.
    for (std::string ref : {"input", "[2]", "", "#q"}) {
        EXPECT_EQ(message(call("browserType", {{"paneID", id}, {"ref", ref}, {"text", "x"}})),
                  "type: ref '" + ref + "' is not an element number \u2014 give the number browser-snapshot shows in brackets, such as 2 for [2]");
        // rfind with position 0 gives 0 only when the message starts with this text.
        EXPECT_EQ(message(call("browserClick", {{"paneID", id}, {"ref", ref}})).rfind("click: ref '" + ref + "' is not an element number", 0), 0u);
    }
    // The refused refs typed nothing, not even "input", which would match as a selector: the
    // earlier text is still there.
    EXPECT_EQ(call("browserEval", {{"paneID", id}, {"script", "document.querySelector('input').value"}})["result"]["value"],
              "typed \"text\"");
    // An exception in the script is a result whose text starts with "error: ", not a JSON-RPC
    // error.
    std::string thrown = call("browserEval", {{"paneID", id}, {"script", "throw new Error('no')"}})["result"]["value"];
    EXPECT_EQ(thrown.rfind("error: ", 0), 0u) << thrown;
    // Never shown in a window: no image, still a reply.
    EXPECT_EQ(call("browserScreenshot", {{"paneID", id}})["result"]["pngBase64"], "");
    EXPECT_EQ(call("screenshotPane", {{"paneID", id}})["result"]["pngBase64"], "");
}

}  // namespace
}  // namespace kestrune
