#pragma once
// Settings and workspace state that the disk did not take (a full disk, a folder that refuses
// writes): the failure is shown once for each run of failures, the changes stay in memory and
// are written again every few seconds until the disk takes them, and a quit while some are still
// unsaved waits until the user confirms that they are lost.
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>

namespace kestrune {

class UserDefaults;

class UnsavedChanges : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds retryInterval{5000};

    // Over the application's standard defaults.
    static UnsavedChanges& shared();
    explicit UnsavedChanges(UserDefaults& defaults, QObject* parent = nullptr);
    ~UnsavedChanges() override;

    bool unsaved() const;
    // What went wrong, while the banner shows it; empty otherwise.
    QString bannerText() const;
    void dismissBanner();
    // Writes what is kept now; true when nothing is left unsaved.
    bool retryNow();
    const QTimer& retryTimer() const { return retry_; }

    // The quit that waited: goes on, the unsaved changes lost.
    void quitAnyway();
    QString quitMessage() const;

    // The reason first seen in this run of failures, as the defaults reported it.
    const QString& failure() const { return failure_; }

Q_SIGNALS:
    void changed();
    // A quit waits for the user: some changes are still unsaved.
    void quitHeld();

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void failed(const QString& message);
    void setBannerShown(bool shown);

    UserDefaults& defaults_;
    QTimer retry_;
    QString failure_;
    bool bannerShown_ = false;
    bool quitAllowed_ = false;
};

}  // namespace kestrune
