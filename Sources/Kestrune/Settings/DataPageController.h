#pragma once
// The Data page: the theme-migration notice, onboarding, the full backup and its restore, the
// settings file and the reset of every setting.
#include <functional>
#include <string>

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include "Workspace/DranvelBackup.h"

namespace kestrune {

class SettingsController;
class ThemeModel;
struct SettingsServices;

class DataPageController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the settings controller")
    Q_PROPERTY(QString migrationNotice READ migrationNotice NOTIFY changed)
    Q_PROPERTY(bool canOpenOnboarding READ canOpenOnboarding CONSTANT)
    // What the restore question says of the backup last read; empty before one was read.
    Q_PROPERTY(QString restoreQuestion READ restoreQuestion NOTIFY changed)
    // What a backup being read or restored is doing ("Reading the backup…"); empty when none is.
    Q_PROPERTY(QString backupWork READ backupWork NOTIFY backupWorkChanged)

public:
    struct BackupReport {
        DranvelBackup::Manifest manifest;
        int64_t bytes = 0;
    };

    DataPageController(ThemeModel& model, SettingsController& settings, QObject* parent = nullptr);

    QString migrationNotice() const;
    Q_INVOKABLE void dismissNotice();
    bool canOpenOnboarding() const;
    Q_INVOKABLE void openOnboarding();
    Q_INVOKABLE QString backupFileName() const;
    // The restore panel's filters: the backups by either ending a backup has had, then any file.
    Q_INVOKABLE QStringList restoreFilters() const;
    Q_INVOKABLE void backUpEverything(const QUrl& file);
    // Reads the chosen backup on the pool before anything is asked. When it can be restored,
    // the question says what it holds and backupReadable follows; otherwise the failure is told
    // and nothing is asked.
    Q_INVOKABLE void readBackup(const QUrl& file);
    QString restoreQuestion() const { return restoreQuestion_; }
    // Restores on the pool; the report or the failure is told when it is done.
    Q_INVOKABLE void restoreEverything(const QUrl& file);
    QString backupWork() const { return backupWork_; }
    Q_INVOKABLE void exportSettings(const QUrl& file);
    Q_INVOKABLE void importSettings(const QUrl& file);
    Q_INVOKABLE QString settingsFileName() const;
    // After the user confirmed.
    Q_INVOKABLE void resetAllSettings();

    // Texts of the reports, here so tests reach them.
    static std::string backupReport(const BackupReport& report);
    static std::string restoreReport(const DranvelBackup::Manifest& manifest, const std::string& currentHome);
    static std::string restoreQuestionText(const DranvelBackup::Manifest& manifest);

Q_SIGNALS:
    void changed();
    void backupWorkChanged();
    void backupReadable(const QUrl& file);

private:
    // Runs `work` on the pool while `doing` shows, then `done` with its result on this thread;
    // nothing comes after the page is gone. One at a time: a second is not started.
    template <class R>
    void runBackupWork(const QString& doing, std::function<R()> work, std::function<void(R)> done);
    void setBackupWork(const QString& doing);

    ThemeModel& model_;
    SettingsController& settings_;
    QString restoreQuestion_;
    QString backupWork_;
};

}  // namespace kestrune
