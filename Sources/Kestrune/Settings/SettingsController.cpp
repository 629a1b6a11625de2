/*
 * Keeps the settings window's page, search text and alert, and turns each change into a signal
 * that QML bindings listen to. The constructor ties the theme model and its stores to
 * subtitleChanged, then builds the page controllers as children of this object. Several pages get
 * this controller back, which gives them access to its alerts, services and file helpers. Picked
 * files are read on a thread pool and their results return to this object's thread.
 */
#include "Settings/SettingsController.h"

#include <QPointer>

#include "DesignSystem/ThemeModel.h"
#include "Remote/RemoteHostStore.h"
#include "Remote/SSHTunnelManager.h"
#include "Review/ForgeAccountStore.h"
#include "Platform/PoolWork.h"
#include "Support/AtomicFile.h"
#include "Support/FoundFile.h"

namespace kestrune {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

SettingsController::SettingsController(ThemeModel& model, SettingsServices services, SettingsPanel initialPanel,
                                       QString initialSearchText, QObject* parent)
    : QObject(parent), model_(model), services_(std::move(services)),
      panel_(initialPanel), searchText_(std::move(initialSearchText)) {
    // Subtitles are computed on each read from the model and its stores, so every source that can
    // alter one has to be relayed here, or the header would keep showing an old value.
    connect(&model_, &ThemeModel::changed, this, &SettingsController::subtitleChanged);
    connect(&model_, &ThemeModel::themeChanged, this, &SettingsController::subtitleChanged);
    if (auto* forge = model_.forgeAccounts())
        connect(forge, &ForgeAccountStore::accountsChanged, this, &SettingsController::subtitleChanged);
    if (auto* hosts = model_.remoteHosts())
        connect(hosts, &RemoteHostStore::hostsChanged, this, &SettingsController::subtitleChanged);
    // The pages are parented to this object, so Qt deletes them with it. Those that receive *this
    // get a controller still under construction: the page pointers assigned further down are null
    // until their own line has run.
    appearance_ = new AppearancePageController(model_, *this, this);
    terminal_ = new TerminalPageController(model_, this);
    keybindings_ = new KeybindingsPageController(model_, *this, this);
    data_ = new DataPageController(model_, *this, this);
    updates_ = new UpdatesPageController(*this, this);
    agents_ = new AgentsPageController(model_, *this, this);
    forge_ = new ForgePageController(*model_.forgeAccounts(), this);
    voice_ = new VoicePageController(this);
    // The tunnel manager from the services wins; with none set, the page works on the shared one.
    remotes_ = new RemotesPageController(*model_.remoteHosts(), services_.tunnels ? *services_.tunnels : SSHTunnelManager::shared(),
                                         services_.addHermes, services_.connectHermes, this);
}

SettingsController::~SettingsController() = default;

// ---- shell ----

QStringList SettingsController::panelTitles() const {
    QStringList out;
    for (auto p : allSettingsPanels()) out << q(title(p));
    return out;
}

QStringList SettingsController::panelSymbols() const {
    QStringList out;
    for (auto p : allSettingsPanels()) out << q(symbolName(p));
    return out;
}

QString SettingsController::panelTitle() const { return q(title(panel_)); }
QString SettingsController::panelSubtitle() const { return q(subtitle(panel_, model_)); }

QString SettingsController::subtitleOf(int panel) const {
    // With nine panels, 0 to 8 are accepted; -1 or 9 gives an empty string.
    if (panel < 0 || size_t(panel) >= allSettingsPanels().size()) return {};
    return q(subtitle(allSettingsPanels()[size_t(panel)], model_));
}

void SettingsController::selectPanel(int panel) {
    if (panel < 0 || size_t(panel) >= allSettingsPanels().size()) return;
    // A recording left running would swallow the keys typed on the next page.
    if (keybindings_->isRecording()) keybindings_->cancelRecording();
    // The index is a position in allSettingsPanels(), while selectedPanel() reports the
    // enumerator's value. The two agree because the list and the enum share one order: 4 is
    // keyBindings in both.
    panel_ = allSettingsPanels()[size_t(panel)];
    // The new panel is stored before either signal, so a binding that reads back at once sees it.
    // The subtitle has its own notify signal and would stay on the old page without the second
    // emit.
    Q_EMIT selectedPanelChanged();
    Q_EMIT subtitleChanged();
    setSearchText({});
}

void SettingsController::setSearchText(const QString& text) {
    // Stopping on equal text keeps a search field bound in both directions from notifying itself
    // again.
    if (text == searchText_) return;
    searchText_ = text;
    Q_EMIT searchTextChanged();
}

QString SettingsController::alertTitle() const { return alert_ ? q(alert_->title) : QString(); }
QString SettingsController::alertMessage() const { return alert_ ? q(alert_->message) : QString(); }

void SettingsController::showAlert(std::string title, std::string message) {
    // There is one slot and no queue: a second alert replaces the first, shown or not.
    alert_ = SettingsAlert{std::move(title), std::move(message)};
    Q_EMIT alertChanged();
}

void SettingsController::clearAlert() {
    if (!alert_) return;
    alert_.reset();
    Q_EMIT alertChanged();
}

void SettingsController::attachWindow(QQuickWindow* window) { keybindings_->attachWindow(window); }

// ---- files ----

std::filesystem::path SettingsController::localPath(const QUrl& file) {
    // An address without the file scheme is taken as written, so a bare "/tmp/a.json" also works
    // as a path.
    return std::filesystem::path((file.isLocalFile() ? file.toLocalFile() : file.toString()).toStdString());
}

std::optional<std::string> SettingsController::writeFile(const QUrl& file, const std::string& data) {
    // An empty optional means success; a value is the error text.
    auto written = files::writeAtomically(localPath(file), data);
    if (!written) return written.error().message;
    return std::nullopt;
}

void SettingsController::readPicked(const QUrl& file, std::function<void(Result<std::string, std::string>)> done) {
    // The path is worked out here and copied into the worker, which therefore touches neither the
    // controller nor the address.
    const auto path = localPath(file);
    // Raised before the work is queued, so the read already counts when this call returns.
    ++readsInFlight_;
    QPointer<SettingsController> self(this);
    onPool(
        [path]() -> Result<std::string, std::string> {
            auto text = foundfile::readText(path, maxPickedBytes, "a settings file");
            if (!text) return unexpected(path.filename().string() + " was not read: " + text.error() + ".");
            return std::move(*text);
        },
        *QThreadPool::globalInstance(), "SettingsFileRead")
        .then(this, [self, done = std::move(done)](Result<std::string, std::string> read) {
            // The count drops before the callback runs, so code inside `done` no longer sees its
            // own read as pending.
            if (!self) return;
            --self->readsInFlight_;
            done(std::move(read));
        })
        .onFailed(this, [self] {
            // An exception thrown in the worker skips the step above, so the count is lowered here
            // instead.
            if (self) --self->readsInFlight_;
        });
}

}  // namespace kestrune
