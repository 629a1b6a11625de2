/*
 * Makes a web view from QML text and turns its signals into results that coroutines can wait for.
 * An operation stores a Waiter, starts its work in the view and suspends; the view's signals, or
 * the load timeout, deliver the value later. One load is awaited at a time, told apart by counting
 * load starts, while scripts may overlap because each carries its own id. Clicking and typing
 * build a script, send it through eval and run, and read the answer as text; a click may then
 * start a navigation. The views share one profile and one QML engine.
 */
#include "Browser/BrowserController.h"

#include <QBuffer>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QQuickWindow>

#include <nlohmann/json.hpp>

#include "Platform/WebEngineStart.h"
#include "Support/JSON.h"

namespace kestrune {

namespace {

// Web views are made by an engine of their own: a controller exists before any pane view shows
// it, and without a window at all in the self-test.
QQmlEngine& viewEngine() {
    // The engine is parented to the application, so it goes with it and not during static
    // destruction; qApp must exist by the first call.
    static QQmlEngine* engine = new QQmlEngine(qApp);
    return *engine;
}

bool& siteDataInMemory() {
    static bool inMemory = false;
    return inMemory;
}

// One persistent profile for every pane: cookies and site data are shared and kept across launches.
// Made in QML like the views, so the engine's library is only opened, never linked.
QObject* sharedProfile() {
    // The initializer runs once, so the in-memory choice is read when the first controller is made
    // and a later change has no effect.
    static QObject* profile = [] {
        QQmlComponent component(&viewEngine());
        component.setData(siteDataInMemory()
                              ? "import QtWebEngine\nWebEngineProfile { offTheRecord: true }"
                              : "import QtWebEngine\nWebEngineProfile { storageName: \"Browser\"; offTheRecord: false }",
                          QUrl());
        QObject* p = component.create();
        if (!p) {
            qWarning("cannot make the browser profile: %s", qPrintable(component.errorString()));
            return p;
        }
        QQmlEngine::setObjectOwnership(p, QQmlEngine::CppOwnership);
        p->setParent(qApp);
        return p;
    }();
    return profile;
}

// evaluate answers through scriptDone under the id it was given and accepts just the two-element
// array that wrapped() builds. A missing result becomes a failure, so the waiter still gets an
// answer.
constexpr const char* webViewSource = R"(
import QtQuick
import QtWebEngine
WebEngineView {
    id: view
    width: 800
    height: 600
    signal loadEvent(int status, string url, string error)
    signal contentEnded()
    signal scriptDone(int id, bool ok, string text)
    onLoadingChanged: (info) => view.loadEvent(info.status, info.url.toString(), info.errorString)
    onRenderProcessTerminated: view.contentEnded()
    function evaluate(id, script) {
        view.runJavaScript(script, function(r) {
            if (r !== undefined && r !== null && r.length === 2) view.scriptDone(id, !!r[0], String(r[1]));
            else view.scriptDone(id, false, "the page gave no result");
        });
    }
}
)";

// Runs the script as a program in the page's global scope and hands back [ok, text], so an
// exception or an odd value comes back as text instead of a lost callback.
std::string wrapped(const std::string& script) {
    // The script travels as a quoted literal, so its quotes and line breaks cannot break the
    // wrapper, and the indirect (0,eval) gives it global scope. For 1+1, v is 2 and the result is
    // [true,"2"]; {a:1} inside parentheses gives its JSON text. An object that JSON cannot
    // express, such as a circular one, falls back to String(v), and undefined becomes empty text.
    return "(function(){try{var v=(0,eval)(" + BrowserController::jsString(script) +
           ");var t;"
           "if(v===undefined)t='';"
           "else if(typeof v==='string')t=v;"
           "else if(typeof v==='boolean')t=v?'true':'false';"
           "else if(typeof v==='number')t=String(v);"
           "else if(v===null)t='null';"
           "else if(typeof v==='object'){try{t=JSON.stringify(v);}catch(e){t=undefined;}"
           "if(typeof t!=='string')t=String(v);}"
           "else t=String(v);"
           "return [true,t];}catch(e){var d;try{d=String(e);}catch(f){d='exception';}return [false,d];}})()";
}

}  // namespace

// The first value wins and later ones are dropped. Taking the handle out of the state means the
// coroutine is resumed once. The resume waits for the event loop because callers such as
// resumeLoad still change members after delivering, and the coroutine may start a new operation or
// release the controller. A value delivered before anyone awaits is found by await_ready.
template <typename T>
void BrowserController::Waiter<T>::deliver(T v) const {
    if (state->value) return;
    state->value = std::move(v);
    if (auto h = std::exchange(state->waiting, {})) QTimer::singleShot(0, qApp, [h] { h.resume(); });
}

BrowserController::BrowserController() {
    platform::ensureWebEngine();
    QQmlComponent component(&viewEngine());
    component.setData(webViewSource, QUrl());
    QObject* object = component.createWithInitialProperties({{"profile", QVariant::fromValue(sharedProfile())}});
    webView_ = qobject_cast<QQuickItem*>(object);
    if (!webView_) {
        delete object;
        qWarning("cannot make a web view: %s", qPrintable(component.errorString()));
        return;
    }
    QQmlEngine::setObjectOwnership(webView_, QQmlEngine::CppOwnership);
    // These signals are declared in QML and have no C++ member to point at, so they are connected
    // by their text signatures, which must match the QML declarations.
    connect(webView_, SIGNAL(loadEvent(int, QString, QString)), this, SLOT(onLoadEvent(int, QString, QString)));
    connect(webView_, SIGNAL(contentEnded()), this, SLOT(onContentEnded()));
    connect(webView_, SIGNAL(scriptDone(int, bool, QString)), this, SLOT(onScriptDone(int, bool, QString)));
    connect(webView_, SIGNAL(urlChanged()), this, SIGNAL(urlChanged()));
    loadTimeout_.setSingleShot(true);
    // A load that runs out of time is stopped and its wait is ended by force, whatever its number.
    // navigate() then still returns true, since that only says the wait is over.
    connect(&loadTimeout_, &QTimer::timeout, this, [this] {
        if (!loadWaiter_) return;
        QMetaObject::invokeMethod(webView_, "stop");
        resumeLoad(std::nullopt, true);
    });
}

BrowserController::~BrowserController() {
    // Whoever still waits is told the page is gone.
    if (loadWaiter_) loadWaiter_->deliver(true);
    for (auto& [id, waiter] : scripts_) waiter.deliver({false, "the page is gone"});
    // The view's last signals (its address cleared) reach nobody.
    if (webView_) disconnect(webView_, nullptr, this, nullptr);
    delete webView_;
}

QQuickItem* BrowserController::webView() const { return webView_; }

std::string BrowserController::currentURLString() const {
    if (!webView_) return {};
    QUrl url = webView_->property("url").toUrl();
    return url.isEmpty() ? std::string() : url.toString(QUrl::FullyEncoded).toStdString();
}

std::optional<QUrl> BrowserController::normalizedURL(const std::string& text) {
    QString s = QString::fromStdString(text).trimmed();
    if (s.isEmpty()) return std::nullopt;
    if (!s.contains("://") && !s.startsWith("data:") && !s.startsWith("about:")) s.prepend("https://");
    QUrl url(s, QUrl::TolerantMode);
    if (!url.isValid() || url.scheme().isEmpty()) return std::nullopt;
    return url;
}

std::optional<std::string> BrowserController::addressProblem(const std::string& text) {
    QString s = QString::fromStdString(text).trimmed();
    if (s.isEmpty() || s.contains("://") || s.startsWith("data:") || s.startsWith("about:")) return std::nullopt;
    // Without a scheme the text must start with a host: one with a dot, localhost, or an address.
    QString host = s.section('/', 0, 0).section('?', 0, 0).section('#', 0, 0);
    // A bracketed IPv6 address is accepted before the port is cut off, because it contains colons
    // itself. For "localhost:3000/x" the cuts leave "localhost", which passes; "some/path" leaves
    // "some", which has no dot and is refused.
    if (host.startsWith('[')) return std::nullopt;
    host = host.section(':', 0, 0);
    if (host.contains('.') || host.compare("localhost", Qt::CaseInsensitive) == 0) return std::nullopt;
    return "\"" + text + "\" is not a web address: give a host name such as example.com, or a whole URL with its "
           "scheme (https://…, file:///…)";
}

QCoro::Task<bool> BrowserController::navigate(std::string text) {
    if (auto problem = addressProblem(text)) {
        setNotice(QString::fromStdString(*problem));
        co_return false;
    }
    auto url = normalizedURL(text);
    if (!url || !webView_) co_return false;
    auto self = shared_from_this();
    // An earlier navigate() still waiting is released with true before its waiter is replaced;
    // otherwise nothing would resume it.
    if (loadWaiter_) loadWaiter_->deliver(true);
    Waiter<bool> waiter;
    loadWaiter_ = waiter;
    // With 4 starts counted so far, the awaited load is number 5. An older load that ends before
    // the new one starts reports 4 and does not end this wait. Number, address and timeout are all
    // set before the view is given the address, so that its events find them ready.
    loadNavigation_ = startedNavigations_ + 1;
    loadURL_ = *url;
    loadTimeout_.start(loadTimeoutMilliseconds);
    webView_->setProperty("url", *url);
    co_return co_await waiter;
}

void BrowserController::resumeLoad(std::optional<int64_t> navigation, bool force) {
    // An unforced end counts only for the awaited number. With no number set it passes through,
    // and the clearing below does no harm.
    if (!force && loadNavigation_ && navigation != loadNavigation_) return;
    if (loadWaiter_) loadWaiter_->deliver(true);
    loadWaiter_.reset();
    loadNavigation_.reset();
    loadURL_.clear();
    loadTimeout_.stop();
}

void BrowserController::loadStarted() { ++startedNavigations_; }
// An end carries no number of its own, so it is taken to belong to the latest start.
void BrowserController::loadEnded() { resumeLoad(startedNavigations_, false); }
void BrowserController::contentProcessEnded() { resumeLoad(std::nullopt, true); }

void BrowserController::loadFailed(const QString& url, const QString& error) {
    setNotice("Could not load " + url + (error.isEmpty() ? QString() : ": " + error));
}

void BrowserController::setNotice(const QString& notice) {
    if (notice == notice_) return;
    notice_ = notice;
    Q_EMIT noticeChanged();
}

void BrowserController::onLoadEvent(int status, const QString& url, const QString& error) {
    // The view's load states: started, stopped, succeeded, failed.
    if (status == 0) {
        // A new load clears what the pane said about the previous one, such as a refused address.
        setNotice({});
        loadStarted();
        return;
    }
    if (status == 3) loadFailed(url, error);
    // A navigation that replaces one still loading reports no start of its own, so counting starts
    // cannot tell its end: the end of a load of the awaited address always ends the wait.
    const auto bare = QUrl::StripTrailingSlash | QUrl::NormalizePathSegments;
    if (loadWaiter_ && !loadURL_.isEmpty() && QUrl(url).adjusted(bare) == loadURL_.adjusted(bare)) {
        resumeLoad(std::nullopt, true);
        return;
    }
    loadEnded();
}

void BrowserController::onContentEnded() { contentProcessEnded(); }

std::string BrowserController::jsString(const std::string& text) {
    try {
        // The strict handler throws on text that is not valid UTF-8; the caller then gets an empty
        // literal, which keeps the surrounding script well formed.
        return Json(text).dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (...) {
        return "\"\"";
    }
}

std::string BrowserController::refSelector(const std::string& ref) {
    std::string escaped;
    for (char c : ref) {
        // This escapes for the quoted string inside the CSS selector. The script builders then
        // pass the whole selector through jsString, which escapes it again for JavaScript; both
        // layers are needed.
        if (c == '\\') escaped += "\\\\";
        else if (c == '"') escaped += "\\\"";
        else escaped += c;
    }
    return std::string("[") + refAttribute + "=\"" + escaped + "\"]";
}

// A scripted click carries no user activation, and the engine hides an entry left without one
// from Back. So a link's own navigation, once the page's handlers have let it happen, is made
// by the controller instead, as a typed address is; everything else clicks as it stands.
std::string BrowserController::clickScript(const std::string& ref) {
    // The listener sits on window in the bubbling phase, so it runs after the page's own handlers
    // on the element and document and can see whether they cancelled the click. If not, it cancels
    // the engine's navigation and records the address. Dispatch is synchronous, so go is set by
    // the time the script returns. Links with another target, downloads and other schemes are
    // clicked without the listener.
    return "(function(){var e=document.querySelector(" + jsString(refSelector(ref)) +
           ");if(!e)return 'not found';"
           "var a=e.closest?e.closest('a[href]'):null,go='';"
           "if(a&&(/^https?:$/.test(a.protocol)||a.protocol==='file:'&&location.protocol==='file:')&&(!a.target||a.target==='_self')&&!a.hasAttribute('download')){"
           "var h=function(ev){if(!ev.defaultPrevented){ev.preventDefault();go=a.href;}};"
           "window.addEventListener('click',h);"
           "try{e.click();}finally{window.removeEventListener('click',h);}"
           "}else e.click();"
           "return go?'navigate '+go:'ok';})()";
}

std::string BrowserController::typeScript(const std::string& ref, const std::string& text) {
    // Setting value from a script fires no events, so input and change are sent by hand; they
    // bubble to reach listeners placed on a parent element.
    return "(function(){var e=document.querySelector(" + jsString(refSelector(ref)) +
           ");if(!e)return 'not found';e.focus();e.value=" + jsString(text) +
           ";e.dispatchEvent(new Event('input',{bubbles:true}));"
           "e.dispatchEvent(new Event('change',{bubbles:true}));return 'ok';})()";
}

const std::string& BrowserController::snapshotScript() {
    // Each match is tagged with its index in document order, and click and type find it again by
    // that tag. A later snapshot numbers afresh, so refs belong to the latest outline. The label
    // is the first non-empty one of inner text, value, aria-label and placeholder, with white
    // space collapsed and cut to 80 characters. A link reading Home in first place gives [0] <a a>
    // "Home".
    static const std::string script =
        "(function(){var els=document.querySelectorAll('a,button,input,textarea,select,[role],[onclick]');"
        "var lines=[];"
        "for(var i=0;i<els.length;i++){var e=els[i];"
        "e.setAttribute('data-kestrune-ref',String(i));"
        "var tag=e.tagName.toLowerCase();"
        "var r=e.getAttribute('role');var role=r?r:tag;"
        "var raw=e.innerText||e.value||e.getAttribute('aria-label')||e.getAttribute('placeholder')||'';"
        "var text=String(raw).trim().replace(/\\s+/g,' ').slice(0,80);"
        "lines.push('['+i+'] <'+tag+' '+role+'> \"'+text+'\"');}"
        "return lines.join('\\n');})()";
    return script;
}

QCoro::Task<BrowserController::ScriptResult> BrowserController::run(std::string script) {
    if (!webView_) co_return ScriptResult{false, "no web view"};
    // The coroutine frame holds this reference, so the controller and its view stay alive until
    // the script answers.
    auto self = shared_from_this();
    int id = ++nextScript_;
    Waiter<ScriptResult> waiter;
    // The waiter is stored before the script is sent, so the answer finds its id.
    scripts_.emplace(id, waiter);
    QMetaObject::invokeMethod(webView_, "evaluate", Q_ARG(QVariant, id),
                              Q_ARG(QVariant, QString::fromStdString(wrapped(script))));
    co_return co_await waiter;
}

void BrowserController::onScriptDone(int id, bool ok, const QString& text) {
    auto it = scripts_.find(id);
    if (it == scripts_.end()) return;
    // The copy shares its state with the stored waiter, so the entry can be erased before
    // delivery.
    auto waiter = it->second;
    scripts_.erase(it);
    waiter.deliver({ok, text.toStdString()});
}

QCoro::Task<std::string> BrowserController::eval(std::string script) {
    ScriptResult r = co_await run(std::move(script));
    co_return r.ok ? r.text : "error: " + r.text;
}

QCoro::Task<std::string> BrowserController::click(std::string ref) {
    std::string text = co_await eval(clickScript(ref));
    static const std::string navigation = "navigate ";
    // The prefix is the agreement with clickScript; other answers, such as "ok", "not found" or an
    // error, go back unchanged.
    if (text.rfind(navigation, 0) != 0) co_return text;
    const QUrl target(QString::fromStdString(text.substr(navigation.size())), QUrl::StrictMode);
    if (!target.isValid() || !webView_) co_return "error: the link gave no address";
    // The page wrote that text and may have forged it: nothing a page could not open itself.
    const QString scheme = target.scheme();
    const bool fromFile = webView_->property("url").toUrl().isLocalFile();
    // A file address is accepted only while the view itself shows a local file.
    if (scheme != "http" && scheme != "https" && !(scheme == "file" && fromFile))
        co_return "error: the link leads to a " + scheme.toStdString() + " address, which a page cannot open";
    // The load is started but not awaited, so "ok" means the click was made, not that the new page
    // is ready.
    webView_->setProperty("url", target);
    co_return "ok";
}

QCoro::Task<std::string> BrowserController::type(std::string ref, std::string text) {
    co_return co_await eval(typeScript(ref, text));
}

QCoro::Task<std::string> BrowserController::screenshot() {
    // An item can be grabbed only while it is in a window and has a size, so a pane that is not
    // shown gives an empty result.
    if (!webView_ || !webView_->window() || webView_->width() < 1 || webView_->height() < 1) co_return std::string();
    auto self = shared_from_this();
    // Grabbing is asynchronous: the image exists once ready fires, and the coroutine sleeps until
    // then.
    QSharedPointer<QQuickItemGrabResult> grab = webView_->grabToImage();
    if (!grab) co_return std::string();
    Waiter<QImage> waiter;
    connect(grab.data(), &QQuickItemGrabResult::ready, this, [waiter, grab] { waiter.deliver(grab->image()); });
    QImage image = co_await waiter;
    if (image.isNull()) co_return std::string();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) co_return std::string();
    co_return png.toBase64().toStdString();
}

void BrowserController::submit(const QString& url) {
    // The controller and the address are passed as parameters, not captured: parameters are kept
    // in the coroutine frame, while captures would die with the temporary lambda at the end of
    // this statement.
    [](std::shared_ptr<BrowserController> c, std::string u) -> QCoro::Task<> { co_await c->navigate(std::move(u)); }(
        shared_from_this(), url.toStdString());
}

void BrowserController::goBack() {
    if (webView_) QMetaObject::invokeMethod(webView_, "goBack");
}
void BrowserController::goForward() {
    if (webView_) QMetaObject::invokeMethod(webView_, "goForward");
}
void BrowserController::reload() {
    if (webView_) QMetaObject::invokeMethod(webView_, "reload");
}

void BrowserController::keepSiteDataInMemory() { siteDataInMemory() = true; }

void BrowserController::initializeEngine() { platform::ensureWebEngine(); }

}  // namespace kestrune
