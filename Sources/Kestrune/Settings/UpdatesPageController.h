#pragma once
// The Updates page: the update channel (a stored preference, shown as stored whoever changed
// it), the check for updates and the reinstall of the stable build, each saying what came of it.
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace kestrune {

class SettingsController;
class UserDefaults;

class UpdatesPageController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the settings controller")
    Q_PROPERTY(QString updateChannel READ updateChannel WRITE setUpdateChannel NOTIFY changed)
    Q_PROPERTY(QString feedURL READ feedURL NOTIFY changed)
    // What the last check by hand came to: "Checking…", then its answer.
    Q_PROPERTY(QString checkStatus READ checkStatus NOTIFY checkStatusChanged)
    // Likewise for "Reinstall stable…".
    Q_PROPERTY(QString reinstallStatus READ reinstallStatus NOTIFY checkStatusChanged)

public:
    explicit UpdatesPageController(SettingsController& settings, QObject* parent = nullptr);
    ~UpdatesPageController() override;

    QString updateChannel() const;
    void setUpdateChannel(const QString& raw);
    QString feedURL() const;
    Q_INVOKABLE void checkForUpdates();
    QString checkStatus() const { return checkStatus_; }
    Q_INVOKABLE void reinstallStable();
    QString reinstallStatus() const { return reinstallStatus_; }

Q_SIGNALS:
    void changed();
    void checkStatusChanged();

private:
    SettingsController& settings_;
    UserDefaults& defaults_;
    size_t defaultsObserver_ = 0;
    QString checkStatus_;
    QString reinstallStatus_;
};

}  // namespace kestrune
