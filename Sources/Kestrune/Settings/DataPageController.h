#pragma once
// The Data page: the theme-migration notice, onboarding, the full backup and its restore, the
// settings file and the reset of every setting.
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
    // Reads the chosen backup before anything is asked: true when it can be restored, and the
    // question then says what it holds; otherwise the failure is told and nothing is asked.
    Q_INVOKABLE bool readBackup(const QUrl& file);
    QString restoreQuestion() const { return restoreQuestion_; }
    Q_INVOKABLE void restoreEverything(const QUrl& file);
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

private:
    ThemeModel& model_;
    SettingsController& settings_;
    QString restoreQuestion_;
};

}  // namespace kestrune
