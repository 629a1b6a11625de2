/*
 * Follows failed saves of the settings from the first report until a retry succeeds or the user
 * quits. The defaults' failure hook queues a call to failed, which keeps the reason, shows the
 * banner and starts the retry timer. The timer and a quit both go through retryNow, which clears
 * all of that once the save succeeds. The event filter holds a quit while changes remain, until
 * quitAnyway lets it pass.
 */
#include "MainWindow/UnsavedChanges.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaMethod>
#include <QPointer>

#include "Support/Log.h"
#include "Support/UserDefaults.h"

namespace kestrune {

namespace {
// "cannot save settings to P: cannot write P: E" names P twice; once is enough.
QString withoutRepeatedPath(QString message) {
    const QString lead = QStringLiteral("cannot save settings to ");
    if (!message.startsWith(lead)) return message;
    qsizetype end = message.indexOf(QStringLiteral(": "), lead.size());
    // A message not of the expected form is returned unchanged.
    if (end < 0) return message;
    QString path = message.mid(lead.size(), end - lead.size());
    // What remains is "cannot save settings to P: E".
    message.replace(QStringLiteral("cannot write ") + path + QStringLiteral(": "), QString());
    return message;
}
}  // namespace

UnsavedChanges& UnsavedChanges::shared() {
    // The application object must exist at the first call, as it becomes the parent and gets the
    // event filter.
    static auto* instance = new UnsavedChanges(UserDefaults::standard(), QCoreApplication::instance());
    return *instance;
}

UnsavedChanges::UnsavedChanges(UserDefaults& defaults, QObject* parent) : QObject(parent), defaults_(defaults) {
    retry_.setInterval(retryInterval);
    connect(&retry_, &QTimer::timeout, this, [this] { retryNow(); });
    // The hook runs on whichever thread wrote; the failure is taken up on this object's thread.
    QPointer<UnsavedChanges> self(this);
    defaults_.onSaveFailure([self](const std::string& message) {
        QString text = QString::fromStdString(message);
        if (self)
            QMetaObject::invokeMethod(self.data(), [self, text] {
                if (self) self->failed(text);
            }, Qt::QueuedConnection);
    });
    if (auto* app = QCoreApplication::instance()) app->installEventFilter(this);
    // A failure before this object existed was reported to nobody.
    if (defaults_.hasUnsavedChanges()) failed(QStringLiteral("the settings file could not be written"));
}

UnsavedChanges::~UnsavedChanges() {
    // The defaults are held by reference and used here, so they must outlive this object.
    defaults_.onSaveFailure(nullptr);
    if (auto* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

bool UnsavedChanges::unsaved() const { return defaults_.hasUnsavedChanges(); }

void UnsavedChanges::failed(const QString& message) {
    failure_ = withoutRepeatedPath(message);
    setBannerShown(true);
    // A running timer is left alone: starting it again would begin a new interval, and failures
    // closer together than five seconds would keep putting the retry off.
    if (!retry_.isActive()) retry_.start();
}

QString UnsavedChanges::bannerText() const {
    if (!bannerShown_) return {};
    return QStringLiteral("Changes could not be saved (%1). They are kept and saved again as soon as the disk takes them")
        .arg(failure_);
}

void UnsavedChanges::setBannerShown(bool shown) {
    if (shown == bannerShown_) return;
    bannerShown_ = shown;
    Q_EMIT changed();
}

void UnsavedChanges::dismissBanner() { setBannerShown(false); }

bool UnsavedChanges::retryNow() {
    if (!defaults_.retrySave()) return false;
    retry_.stop();
    failure_.clear();
    setBannerShown(false);
    // setBannerShown is silent when the banner was already dismissed, so this signal tells
    // listeners in that case too.
    Q_EMIT changed();
    return true;
}

QString UnsavedChanges::quitMessage() const {
    return QStringLiteral("Some settings and workspace changes could not be saved (%1). If you quit now they are lost.")
        .arg(failure_.isEmpty() ? QStringLiteral("the disk refused them") : failure_);
}

void UnsavedChanges::quitAnyway() {
    log::error("UnsavedChanges", "quitting with unsaved settings: " + failure_.toStdString());
    // Set before quit(), so that eventFilter lets the Quit event it brings through instead of
    // holding it again.
    quitAllowed_ = true;
    QCoreApplication::quit();
}

bool UnsavedChanges::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Quit || watched != QCoreApplication::instance() || quitAllowed_) return false;
    // A last save is tried before the user is asked; if it succeeds, the quit goes on without a
    // question.
    if (!defaults_.hasUnsavedChanges() || retryNow()) return false;
    // Nobody to ask (no window shows the question): the quit goes on, and the log says what is lost.
    if (!isSignalConnected(QMetaMethod::fromSignal(&UnsavedChanges::quitHeld))) {
        log::error("UnsavedChanges", "quitting with unsaved settings: " + failure_.toStdString());
        return false;
    }
    // Ignoring the event and returning true keeps it from the application, which goes on running
    // until quitAnyway.
    event->ignore();
    Q_EMIT quitHeld();
    return true;
}

}  // namespace kestrune
