// The browser methods: opening browser panes and driving their pages through the panes'
// controllers. Page-level failures are replies, not errors: a page that does not load still
// navigates "ok", script errors come back as "error: …" text, a failed screenshot as "".
#include "Automation/AppActions.h"

#include "Browser/BrowserController.h"
#include "Browser/BrowserStore.h"

namespace kestrune {

namespace {

template <AutomationMethod M>
typename MethodRecords<M>::Params browserParams(const Json& request) {
    auto params = AutomationWire::decodeParams<typename MethodRecords<M>::Params>(request);
    if (!params) throw AppActionError::invalidParams(params.error().message);
    return std::move(*params);
}

}  // namespace

void AppActions::bindBrowsers(BrowserStore* browsers) { browsers_ = browsers; }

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
    std::optional<PaneLocation> caller = callerPaneID ? locate(*callerPaneID, state) : std::nullopt;
    std::string paneID = caller ? state.addBrowserPane(url, caller->spaceID, caller->tabID)
                                : state.addBrowserPane(url, std::nullopt, std::nullopt);
    if (paneID.empty()) throw AppActionError::invalidParams("no active tab for browser pane");
    writeState(state);
    return {paneID};
}

QCoro::Task<OKResult> AppActions::browserNavigate(std::string paneID, std::string url) {
    auto browser = runningBrowser(paneID);
    bool started = co_await browser->navigate(url);
    if (!started) {
        if (auto problem = BrowserController::addressProblem(url)) throw AppActionError::invalidParams(*problem);
        throw AppActionError::invalidParams("could not parse url: " + url);
    }
    co_return OKResult{true};
}

QCoro::Task<OKResult> AppActions::browserClick(std::string paneID, std::string ref) {
    auto browser = runningBrowser(paneID);
    std::string text = co_await browser->click(ref);
    if (text != "ok") throw AppActionError::invalidParams("click: " + text);
    co_return OKResult{true};
}

QCoro::Task<OKResult> AppActions::browserType(std::string paneID, std::string ref, std::string text) {
    auto browser = runningBrowser(paneID);
    std::string result = co_await browser->type(ref, text);
    if (result != "ok") throw AppActionError::invalidParams("type: " + result);
    co_return OKResult{true};
}

QCoro::Task<BrowserEvalResult> AppActions::browserEval(std::string paneID, std::string script) {
    auto browser = runningBrowser(paneID);
    std::string value = co_await browser->eval(script);
    co_return BrowserEvalResult{value};
}

QCoro::Task<BrowserSnapshotResult> AppActions::browserSnapshot(std::string paneID) {
    auto browser = runningBrowser(paneID);
    std::string outline = co_await browser->eval(BrowserController::snapshotScript());
    co_return BrowserSnapshotResult{outline};
}

QCoro::Task<Json> AppActions::dispatchBrowser(AutomationMethod method, const Json& request) {
    using M = AutomationMethod;
    switch (method) {
    case M::createBrowserPane: {
        auto p = browserParams<M::createBrowserPane>(request);
        co_return toJSON(createBrowserPane(p.url, p.callerPaneID));
    }
    case M::browserNavigate: {
        auto p = browserParams<M::browserNavigate>(request);
        OKResult r = co_await browserNavigate(p.paneID, p.url);
        co_return toJSON(r);
    }
    case M::browserSnapshot: {
        auto p = browserParams<M::browserSnapshot>(request);
        // Awaited into a variable first: g++ 12 mis-destroys a co_await inside a braced temporary.
        BrowserSnapshotResult r = co_await browserSnapshot(p.paneID);
        co_return toJSON(r);
    }
    case M::browserClick: {
        auto p = browserParams<M::browserClick>(request);
        OKResult r = co_await browserClick(p.paneID, p.ref);
        co_return toJSON(r);
    }
    case M::browserType: {
        auto p = browserParams<M::browserType>(request);
        OKResult r = co_await browserType(p.paneID, p.ref, p.text);
        co_return toJSON(r);
    }
    case M::browserEval: {
        auto p = browserParams<M::browserEval>(request);
        BrowserEvalResult r = co_await browserEval(p.paneID, p.script);
        co_return toJSON(r);
    }
    case M::browserScreenshot: {
        auto p = browserParams<M::browserScreenshot>(request);
        auto browser = runningBrowser(p.paneID);
        std::string png = co_await browser->screenshot();
        co_return toJSON(BrowserScreenshotResult{png});
    }
    default: break;
    }
    throw AppActionError::invalidParams("missing or invalid params");
}

}  // namespace kestrune
