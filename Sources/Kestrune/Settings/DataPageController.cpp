/*
 * Carries out the Data page's actions through the theme model and through optional hooks in the
 * settings services. Backing up runs directly in the call, while reading and restoring a backup go
 * to the thread pool one at a time and come back to this object's thread to report. A restore is
 * meant to follow a read: the read builds the question, announces the file, and the page then
 * calls the restore with it. Results and failures are shown as alerts, and the report texts are
 * built by static functions that need no page.
 */
#include "Settings/DataPageController.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include <QDateTime>
#include <QLocale>
#include <QPointer>
#include <QThreadPool>

#include "DesignSystem/ThemeModel.h"
#include "Platform/PoolWork.h"
#include "Settings/SettingsController.h"
#include "Support/Dates.h"
#include "Support/Paths.h"
#include "Themes/LaunchProfileStore.h"
#include "Themes/SettingsBackup.h"

namespace kestrune {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

DataPageController::DataPageController(ThemeModel& model, SettingsController& settings, QObject* parent)
    : QObject(parent), model_(model), settings_(settings) {
    // Passes the model's changes on. The signal also announces restoreQuestion_, which the model
    // knows nothing of, so readBackup() emits it by hand.
    connect(&model_, &ThemeModel::changed, this, &DataPageController::changed);
}

// The property is CONSTANT, so the hook has to be in place before QML first reads it.
bool DataPageController::canOpenOnboarding() const { return bool(settings_.services().openOnboarding); }

QString DataPageController::migrationNotice() const {
    return model_.themeMigrationNotice() ? q(*model_.themeMigrationNotice()) : QString();
}

// Clearing the notice in the model is what hides it: migrationNotice() then returns an empty
// string.
void DataPageController::dismissNotice() { model_.setThemeMigrationNotice(std::nullopt); }

void DataPageController::openOnboarding() {
    if (settings_.services().openOnboarding) settings_.services().openOnboarding();
}

QStringList DataPageController::restoreFilters() const {
    // Short enough for the dialog's filter box to show whole; the patterns name the product.
    return {QStringLiteral("Backups (*.kestrune-backup *.") + QString::fromLatin1(DranvelBackup::fileExtension) + ")",
            QStringLiteral("All files (*)")};
}

QString DataPageController::backupFileName() const { return q(DranvelBackup::suggestedFileName(dates::now())); }

// The size has one decimal and counts in steps of 1024: in an English locale 1572864 bytes with
// one project start the text as "1.5 MB — 1 project".
std::string DataPageController::backupReport(const BackupReport& report) {
    const size_t projects = report.manifest.projects.size();
    std::string text = QLocale().formattedDataSize(report.bytes, 1, QLocale::DataSizeTraditionalFormat).toStdString();
    text += " — " + std::to_string(projects) + " project" + (projects == 1 ? "" : "s") + "\n\n";
    // Copied into a vector and sorted by name, so the lines come in a fixed order whatever the
    // container in the manifest does.
    std::vector<std::pair<std::string, int64_t>> counts(report.manifest.counts.begin(), report.manifest.counts.end());
    std::sort(counts.begin(), counts.end());
    for (size_t i = 0; i < counts.size(); ++i) {
        // The line break goes between entries, so the text doesn't end with an empty line.
        if (i) text += "\n";
        text += counts[i].first + ": " + std::to_string(counts[i].second);
    }
    return text;
}

// The sentence about relocated paths appears only when the two home directories differ as strings.
std::string DataPageController::restoreReport(const DranvelBackup::Manifest& manifest, const std::string& currentHome) {
    // Qt wants whole seconds since the epoch, so the fraction is dropped. The text is then in the
    // user's locale and local time.
    QDateTime taken = QDateTime::fromSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::seconds>(manifest.createdAt.time_since_epoch()).count());
    std::string text = "From a backup taken " + QLocale().toString(taken, QLocale::ShortFormat).toStdString() +
                       " on Kestrune " + manifest.appVersion + ".\n";
    if (manifest.homeDirectory != currentHome)
        text += "\nIt came from " + manifest.homeDirectory + ", so every stored path was relocated to this account.\n";
    text += "\nQuit and reopen Kestrune now.";
    return text;
}

void DataPageController::backUpEverything(const QUrl& file) {
    // Without a file or a hook the call ends silently.
    if (file.isEmpty() || !settings_.services().backUp) return;
    auto made = settings_.services().backUp(SettingsController::localPath(file), dates::now());
    if (!made) return settings_.showAlert("Backup failed", made.error());
    settings_.showAlert("Backed up", backupReport(*made));
}

namespace {

// "4 workflow boards", "1 workflow board".
std::string counted(int64_t n, const std::string& one, const std::string& many) {
    // Only exactly 1 takes the singular, so zero reads "0 skills".
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// Sorts the known parts of a backup into what will be replaced and what stays, then words both. A
// backup with only skills, counted 3, says it holds 3 skills and lists the other six parts as
// staying.
std::string DataPageController::restoreQuestionText(const DranvelBackup::Manifest& manifest) {
    QDateTime taken = QDateTime::fromSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::seconds>(manifest.createdAt.time_since_epoch()).count());
    const std::string when = QLocale().toString(taken, QLocale::ShortFormat).toStdString();
    // What it holds replaces what is here; what it lacks stays as it is.
    std::vector<std::string> held, kept;
    // Keeps "not in the backup" apart from "there, but zero". A part counted 0 is still held, and
    // is announced as replacing what is here.
    auto count = [&](const std::string& name) -> std::optional<int64_t> {
        auto found = manifest.counts.find(name);
        return found == manifest.counts.end() ? std::nullopt : std::optional<int64_t>(found->second);
    };
    auto item = [&](const std::string& name, const std::string& absent, std::function<std::string(int64_t)> present) {
        if (auto n = count(name)) held.push_back(present(*n));
        else kept.push_back(absent);
    };
    // The first argument is the key in the manifest's counts and must match it exactly, or the
    // part is listed as staying. The order of these calls is the order in the sentence.
    item("memory.db", "memories", [](int64_t) { return std::string("the memory database"); });
    item("workflows", "workflow boards", [](int64_t n) { return counted(n, "workflow board", "workflow boards"); });
    item("runs", "run history", [](int64_t n) { return counted(n, "run record", "run records"); });
    item("assistant", "assistant conversations",
         [](int64_t n) { return counted(n, "assistant conversation", "assistant conversations"); });
    item("skills", "skills", [](int64_t n) { return counted(n, "skill", "skills"); });
    item("agent-sessions.json", "agent sessions", [](int64_t) { return std::string("agent sessions"); });
    // The number of projects comes from the manifest's project list, not from the counts.
    item("workspaces", "workspace list", [&](int64_t n) {
        return counted(n, "workspace", "workspaces") + " (" + counted(int64_t(manifest.projects.size()), "project", "projects") + ")";
    });
    auto list = [](const std::vector<std::string>& parts) {
        std::string out;
        // One part stands alone, two give "a and b", three give "a, b and c". The first test wins,
        // so a single part gets no "and".
        for (size_t i = 0; i < parts.size(); ++i) out += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
        return out;
    };
    std::string text = "This backup was taken " + when + " on Kestrune " + manifest.appVersion + ".";
    if (held.empty()) text += " It holds nothing to restore.";
    else text += " It holds " + list(held) + ": they replace what is here now, and anything newer than the backup is lost.";
    // Left out when the backup holds nothing, since the text has already said so.
    if (!kept.empty() && !held.empty()) text += " Your " + list(kept) + (kept.size() == 1 ? " is" : " are") + " not in it and stay as they are.";
    text += "\n\nQuit and reopen Kestrune afterwards: the memory server holds the database open, and it will keep serving the old one until it restarts.";
    return text;
}

// R can't be deduced from lambdas passed as std::function, so callers name it. The template is
// defined here, which suffices because its callers are in the same source.
template <class R>
void DataPageController::runBackupWork(const QString& doing, std::function<R()> work, std::function<void(R)> done) {
    // The text shown is also the busy flag, so `doing` must not be empty. A request made during
    // other work is dropped without a message.
    if (!backupWork_.isEmpty()) return;
    setBackupWork(doing);
    QPointer<DataPageController> self(this);
    onPool(std::move(work), *QThreadPool::globalInstance(), "BackupWork")
        .then(this,
              [self, done = std::move(done)](R result) {
                  if (!self) return;
                  // Cleared before `done` runs, so the page no longer shows work while the result
                  // is told, and `done` could start another job.
                  self->setBackupWork({});
                  done(std::move(result));
              })
        .onFailed(this, [self] {
            // Reached when something throws. An ordinary failure arrives as an error inside the
            // result and goes to `done` instead.
            if (!self) return;
            self->setBackupWork({});
            self->settings_.showAlert("Restore failed", "The backup could not be read; the log says why.");
        });
}

void DataPageController::setBackupWork(const QString& doing) {
    // No signal when nothing changes, so clearing twice is harmless.
    if (doing == backupWork_) return;
    backupWork_ = doing;
    Q_EMIT backupWorkChanged();
}

void DataPageController::readBackup(const QUrl& file) {
    if (file.isEmpty() || !settings_.services().inspectBackup) return;
    using Read = Result<DranvelBackup::Manifest, std::string>;
    // The hook is copied: the work may outlive the window.
    runBackupWork<Read>(
        QStringLiteral("Reading the backup\u2026"),
        [inspect = settings_.services().inspectBackup, path = SettingsController::localPath(file)] { return inspect(path); },
        [this, file](Read manifest) {
            // On failure the question from an earlier backup stays, but backupReadable is not
            // emitted, so nothing asks it.
            if (!manifest) return settings_.showAlert("Restore failed", manifest.error());
            restoreQuestion_ = q(restoreQuestionText(*manifest));
            // The question is set and announced before backupReadable, so a dialog opened by that
            // signal shows the text for this file.
            Q_EMIT changed();
            Q_EMIT backupReadable(file);
        });
}

void DataPageController::restoreEverything(const QUrl& file) {
    // Doesn't check that the file was read before; asking first is left to the page.
    if (file.isEmpty() || !settings_.services().restore) return;
    using Restored = Result<SettingsServices::RestoreReport, std::string>;
    runBackupWork<Restored>(
        QStringLiteral("Restoring\u2026"),
        [restore = settings_.services().restore, path = SettingsController::localPath(file)] { return restore(path); },
        [this](Restored restored) {
            if (!restored) return settings_.showAlert("Restore failed", restored.error());
            // The hook, when set, decides which home the report compares with; otherwise it is the
            // process's own.
            std::string home =
                settings_.services().homeDirectory ? settings_.services().homeDirectory() : paths::home().string();
            settings_.showAlert("Restored", restoreReport(restored->manifest, home));
        });
}

void DataPageController::exportSettings(const QUrl& file) {
    if (file.isEmpty()) return;
    auto exported = model_.exportSettings();
    if (!exported) return settings_.showAlert("Settings export failed", exported.error().message());
    // Reached only with exported data in hand, so a failed export doesn't touch the chosen file.
    // Success is silent.
    if (auto error = SettingsController::writeFile(file, exported->data)) settings_.showAlert("Settings export failed", *error);
}

void DataPageController::importSettings(const QUrl& file) {
    if (file.isEmpty()) return;
    settings_.readPicked(file, [this](Result<std::string, std::string> data) {
        if (!data) return settings_.showAlert("Settings import failed", data.error());
        // Parsing and applying are left to the model; only a failure is told here.
        auto imported = model_.importSettings(*data);
        if (!imported) settings_.showAlert("Settings import failed", imported.error().message());
    });
}

QString DataPageController::settingsFileName() const { return q(std::string(SettingsBackup::fileName)); }

// Goes further than the Appearance page's reset, which calls reset() alone. The terminal themes,
// key bindings and launch profiles go back to their defaults, the saved theme profiles are emptied
// and the migration notice is dropped. A new setting that reset() doesn't cover needs its own line
// here.
void DataPageController::resetAllSettings() {
    model_.reset();
    model_.setTerminalThemePair(TerminalThemePair::controlRoom());
    model_.setKeyBindings(KeyBindingPreferences{});
    model_.setLaunchProfiles(AgentLaunchProfile::defaultProfiles());
    model_.setThemeProfiles({});
    model_.setThemeMigrationNotice(std::nullopt);
}

}  // namespace kestrune
