/*
 * Backs a settings page that reads and writes the update channel and runs two long actions, a
 * check and a reinstall. The channel is not cached: both getters read the defaults on each call,
 * so a write from elsewhere needs only a changed() signal to show. The actions go through optional
 * callbacks in the settings services, and their answers land in two status strings that share one
 * notify signal. Answers may come after the page is gone, so callbacks hold a QPointer instead of
 * this.
 */
#include "Settings/UpdatesPageController.h"

#include <QCoreApplication>
#include <QPointer>

#include "Settings/SettingsController.h"
#include "Support/UserDefaults.h"
#include "Workspace/UpdateChannel.h"

namespace kestrune {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

UpdatesPageController::UpdatesPageController(SettingsController& settings, QObject* parent)
    : QObject(parent), settings_(settings), defaults_(UserDefaults::standard()) {
    // The channel changed elsewhere (another window, the automation socket) shows here too.
    QPointer<UpdatesPageController> self(this);
    defaultsObserver_ = defaults_.addObserver([self](const std::string& key) {
        if (key != UpdateChannel::defaultsKey) return;
        // Queued on the application object, so the signal comes from its event loop and not from
        // inside the defaults write. The page may be destroyed before that runs, which is why self
        // is tested in the inner lambda.
        QMetaObject::invokeMethod(qApp, [self] { if (self) Q_EMIT self->changed(); }, Qt::QueuedConnection);
    });
}

UpdatesPageController::~UpdatesPageController() { defaults_.removeObserver(defaultsObserver_); }

QString UpdatesPageController::updateChannel() const {
    return q(UpdateChannel::fromStored(defaults_.string(UpdateChannel::defaultsKey)).stored());
}

void UpdatesPageController::setUpdateChannel(const QString& raw) {
    auto channel = UpdateChannel::fromRawValue(raw.toStdString());
    // Text that names no channel is dropped without a write or a signal, so the stored choice
    // stands.
    if (!channel) return;
    defaults_.setString(UpdateChannel::defaultsKey, channel->stored());
    Q_EMIT changed();
}

QString UpdatesPageController::feedURL() const {
    return q(UpdateChannel::fromStored(defaults_.string(UpdateChannel::defaultsKey)).feedURL());
}

void UpdatesPageController::checkForUpdates() {
    auto setStatus = [this](QString text) {
        checkStatus_ = std::move(text);
        Q_EMIT checkStatusChanged();
    };
    // The service is an optional callable; an empty one gives an answer at once instead of a call.
    if (!settings_.services().checkForUpdates) return setStatus("This build cannot check for updates.");
    // Set before the call, so that an answer given during the call is not overwritten by the
    // progress text.
    setStatus(QStringLiteral("Checking\u2026"));
    QPointer<UpdatesPageController> self(this);
    settings_.services().checkForUpdates([self](const std::string& result) {
        if (!self) return;
        self->checkStatus_ = QString::fromStdString(result);
        Q_EMIT self->checkStatusChanged();
    });
}

void UpdatesPageController::reinstallStable() {
    auto setStatus = [this](QString text) {
        reinstallStatus_ = std::move(text);
        Q_EMIT checkStatusChanged();
    };
    if (!settings_.services().reinstallStable) return setStatus("This build cannot reinstall the stable build.");
    setStatus(QStringLiteral("Fetching the stable build\u2026"));
    QPointer<UpdatesPageController> self(this);
    settings_.services().reinstallStable([self](const std::string& result) {
        if (!self) return;
        self->reinstallStatus_ = QString::fromStdString(result);
        Q_EMIT self->checkStatusChanged();
        // The channel is stable now.
        Q_EMIT self->changed();
    });
}

}  // namespace kestrune
