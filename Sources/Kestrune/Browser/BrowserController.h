#pragma once
// The object behind one browser pane: it owns the pane's web view and performs every page
// operation (loading a URL and waiting until that load ends, clicking or typing into an element a
// snapshot tagged, evaluating a script, taking a screenshot). It outlives the views that show its
// web view, so a page keeps its history and form contents while its pane is not shown. Everything
// runs on the GUI thread; held by shared pointer so an operation still waiting on the page keeps
// its controller alive.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <coroutine>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

class QQuickItem;

namespace kestrune {

class BrowserController : public QObject, public std::enable_shared_from_this<BrowserController> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("a browser pane's controller comes from the window's browser store")
    Q_MOC_INCLUDE(<QQuickItem>)
    Q_PROPERTY(QQuickItem* webView READ webView CONSTANT)
    Q_PROPERTY(QString currentURLString READ currentURL NOTIFY urlChanged)
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)
public:
    // Longest a load may take before it is stopped and counts as failed.
    static constexpr int loadTimeoutMilliseconds = 60'000;
    static constexpr const char* refAttribute = "data-kestrune-ref";

    BrowserController();
    ~BrowserController() override;

    QQuickItem* webView() const;
    std::string currentURLString() const;
    QString currentURL() const { return QString::fromStdString(currentURLString()); }

    // False at once when the text gives no URL; otherwise true once the wait for that load ended
    // (it finished or failed, the content process ended, or a newer navigation took over).
    QCoro::Task<bool> navigate(std::string url);
    // "ok", "not found", or the evaluation's text (such as "error: …").
    QCoro::Task<std::string> click(std::string ref);
    QCoro::Task<std::string> type(std::string ref, std::string text);
    // The script's value as text; failures come back as "error: " and the engine's description.
    QCoro::Task<std::string> eval(std::string script);
    // Base64 of a PNG of the web view's visible area, or "" when no image could be made.
    QCoro::Task<std::string> screenshot();

    // The pane's own controls: a navigation whose result nobody reads, and the history buttons.
    Q_INVOKABLE void submit(const QString& url);
    Q_INVOKABLE void goBack();
    Q_INVOKABLE void goForward();
    Q_INVOKABLE void reload();

    static std::optional<QUrl> normalizedURL(const std::string& text);
    // Why a text that names a URL names no page worth loading ("some/path" has no scheme and no
    // host name), or nothing.
    static std::optional<std::string> addressProblem(const std::string& text);
    // What the pane says about its last navigation: an address it refused, a load that failed;
    // empty while a page loads or shows.
    QString notice() const { return notice_; }
    // The text as a JSON string, which is also a script string literal.
    static std::string jsString(const std::string& text);
    static std::string refSelector(const std::string& ref);
    static std::string clickScript(const std::string& ref);
    static std::string typeScript(const std::string& ref, const std::string& text);
    // Numbers the page's interactive elements and gives them back as an outline.
    static const std::string& snapshotScript();

    // The web view's load events: a load started, a load ended (finished, failed or stopped), the
    // content process ended. Public so the waiting rules can be driven directly.
    void loadStarted();
    void loadEnded();
    void loadFailed(const QString& url, const QString& error);
    void contentProcessEnded();
    bool isWaiting() const { return bool(loadWaiter_); }

    // Starts the web engine now rather than with the first web view (before the application
    // object exists, as an OpenGL scene graph needs it).
    static void initializeEngine();
    // Site data stays in memory from now on: for runs in a scratch folder, where the engine's
    // storage threads would write their late flushes after the folder is gone. Before any view.
    static void keepSiteDataInMemory();

Q_SIGNALS:
    void urlChanged();
    void noticeChanged();

private:
    // A one-shot completion that resumes its coroutine on a later turn of the event loop.
    template <typename T>
    struct Waiter {
        struct State {
            std::optional<T> value;
            std::coroutine_handle<> waiting;
        };
        std::shared_ptr<State> state = std::make_shared<State>();
        void deliver(T v) const;
        bool await_ready() const { return state->value.has_value(); }
        void await_suspend(std::coroutine_handle<> h) const { state->waiting = h; }
        T await_resume() const { return *state->value; }
    };
    struct ScriptResult {
        bool ok = false;
        std::string text;
    };

    void resumeLoad(std::optional<int64_t> navigation, bool force);
    QCoro::Task<ScriptResult> run(std::string script);

private Q_SLOTS:
    void onLoadEvent(int status, const QString& url, const QString& error);
    void onContentEnded();
    void onScriptDone(int id, bool ok, const QString& text);

private:

    void setNotice(const QString& notice);

    QQuickItem* webView_ = nullptr;
    QString notice_;
    std::optional<Waiter<bool>> loadWaiter_;
    // Navigations are numbered by their start events; the awaited one is the first to start after
    // navigate() asked for it.
    std::optional<int64_t> loadNavigation_;
    QUrl loadURL_;  // the address the awaited navigation asked for
    int64_t startedNavigations_ = 0;
    QTimer loadTimeout_;
    int nextScript_ = 0;
    std::map<int, Waiter<ScriptResult>> scripts_;
};

}  // namespace kestrune
