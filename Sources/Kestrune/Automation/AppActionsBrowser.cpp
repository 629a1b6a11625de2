// The browser methods: opening browser panes and driving their pages through the panes'
// controllers. Page-level failures are replies, not errors: a page that does not load still
// navigates "ok", script errors come back as "error: …" text, a failed screenshot as "".
#include "Automation/AppActions.h"
#include "Automation/AppActionTable.h"

#include "Browser/BrowserController.h"
#include "Browser/BrowserStore.h"

#include <algorithm>

namespace kestrune {

// Held through a QPointer, so a destroyed store reads as null and runningBrowser() reports
// unbound.
void AppActions::bindBrowsers(BrowserStore* browsers) { browsers_ = browsers; }

namespace {

// A ref is an element's number in the last snapshot's outline; anything else finds nothing, so
// it is refused saying what a ref is.
void checkRef(const std::string& verb, const std::string& ref) {
    // One to nine ASCII digits: "2" passes, while "", "[2]", "-1" and a ten-digit number are
    // refused. Nine digits at most keeps the value within a 32-bit integer.
    bool number = !ref.empty() && ref.size() <= 9 && std::all_of(ref.begin(), ref.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!number)
        throw AppActionError::invalidParams(verb + ": ref '" + ref +
                                            "' is not an element number \u2014 give the number browser-snapshot shows in "
                                            "brackets, such as 2 for [2]");
}

}  // namespace

// Checks the pane, then its kind, then the store, so the error names the first thing that is
// wrong. Callers keep the returned shared pointer in their coroutine frame, which holds the
// controller alive while page work is awaited.
std::shared_ptr<BrowserController> AppActions::runningBrowser(const std::string& paneID) {
    WorkspaceState state = readState();
    auto pane = findPane(paneID, state);
    if (!pane) throw AppActionError::paneNotFound();
    if (pane->kind != AgentPane::Kind::browser)
        throw AppActionError::invalidParams("pane " + paneID + " is not a browser pane");
    if (!browsers_) throw AppActionError::unbound();
    return browsers_->controller(paneID);
}

PaneResult AppActions::createBrowserPane(const std::optional<std::string>& url,
                                         const std::optional<std::string>& callerPaneID) {
    WorkspaceState state = readState();
    // A caller pane that is not in the state counts as no caller, and the new pane is then placed
    // without a given space or tab.
    std::optional<PaneLocation> caller = callerPaneID ? locate(*callerPaneID, state) : std::nullopt;
    std::string paneID = caller ? state.addBrowserPane(url, caller->spaceID, caller->tabID)
                                : state.addBrowserPane(url, std::nullopt, std::nullopt);
    // An empty id means no pane was added. Throwing before writeState() leaves the window
    // untouched.
    if (paneID.empty()) throw AppActionError::invalidParams("no active tab for browser pane");
    writeState(state);
    return {paneID};
}

// Strings are taken by value here and in the other coroutines, because they must outlive the
// caller's arguments across each suspension.
QCoro::Task<OKResult> AppActions::browserNavigate(std::string paneID, std::string url) {
    auto browser = runningBrowser(paneID);
    bool started = co_await browser->navigate(url);
    if (!started) {
        // Prefers the controller's specific reason for refusing the address, and falls back to the
        // general message when it gives none.
        if (auto problem = BrowserController::addressProblem(url)) throw AppActionError::invalidParams(*problem);
        throw AppActionError::invalidParams("could not parse url: " + url);
    }
    co_return OKResult{true};
}

QCoro::Task<OKResult> AppActions::browserClick(std::string paneID, std::string ref) {
    // Checked before the pane is looked up, so a malformed ref is reported even when the pane does
    // not exist either.
    checkRef("click", ref);
    auto browser = runningBrowser(paneID);
    std::string text = co_await browser->click(ref);
    // The controller answers "ok" or a text saying what went wrong; that text becomes the error
    // message, prefixed with the verb.
    if (text != "ok") throw AppActionError::invalidParams("click: " + text);
    co_return OKResult{true};
}

QCoro::Task<OKResult> AppActions::browserType(std::string paneID, std::string ref, std::string text) {
    checkRef("type", ref);
    auto browser = runningBrowser(paneID);
    std::string result = co_await browser->type(ref, text);
    if (result != "ok") throw AppActionError::invalidParams("type: " + result);
    co_return OKResult{true};
}

// The value is passed on unexamined, so a script's error text reaches the client as an ordinary
// result.
QCoro::Task<BrowserEvalResult> AppActions::browserEval(std::string paneID, std::string script) {
    auto browser = runningBrowser(paneID);
    std::string value = co_await browser->eval(script);
    co_return BrowserEvalResult{value};
}

QCoro::Task<BrowserSnapshotResult> AppActions::browserSnapshot(std::string paneID) {
    auto browser = runningBrowser(paneID);
    // A snapshot is an ordinary eval of a fixed script; the element numbers in its outline are
    // what browserClick() and browserType() take as refs.
    std::string outline = co_await browser->eval(BrowserController::snapshotScript());
    co_return BrowserSnapshotResult{outline};
}

// Handlers with a target pane pass its reference through paneReference() first, so clients may
// give a pane name as well as an id. createBrowserPane is the exception: its optional caller is
// looked up as an id only.
void AppActions::bindBrowserMethods(AppActionTable& t) {
    using M = AutomationMethod;
    t.bind<M::createBrowserPane>([](AppActions& a, CreateBrowserPaneParams p) { return a.createBrowserPane(p.url, p.callerPaneID); });
    t.bind<M::browserNavigate>([](AppActions& a, BrowserNavigateParams p) { return a.browserNavigate(a.paneReference(p.paneID), p.url); });
    t.bind<M::browserSnapshot>([](AppActions& a, BrowserSnapshotParams p) { return a.browserSnapshot(a.paneReference(p.paneID)); });
    t.bind<M::browserClick>([](AppActions& a, BrowserClickParams p) { return a.browserClick(a.paneReference(p.paneID), p.ref); });
    t.bind<M::browserType>([](AppActions& a, BrowserTypeParams p) { return a.browserType(a.paneReference(p.paneID), p.ref, p.text); });
    t.bind<M::browserEval>([](AppActions& a, BrowserEvalParams p) { return a.browserEval(a.paneReference(p.paneID), p.script); });
    // This lambda is itself a coroutine, hence the explicit return type. It captures nothing, and
    // its parameters are taken by value except for the AppActions reference, which must stay valid
    // until the screenshot arrives.
    t.bind<M::browserScreenshot>([](AppActions& a, BrowserScreenshotParams p) -> QCoro::Task<BrowserScreenshotResult> {
        auto browser = a.runningBrowser(a.paneReference(p.paneID));
        std::string png = co_await browser->screenshot();
        co_return BrowserScreenshotResult{png};
    });
}

}  // namespace kestrune
