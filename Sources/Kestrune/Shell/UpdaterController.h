#pragma once
// Our own updater: reads the channel's appcast, compares versions, downloads the newest archive
// and checks its Ed25519 signature against the build's public key before anything is unpacked or
// run. Before it relaunches into a new version it stops every agent and the daemon.
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/PendingDialogs.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace kestrune {

struct AppcastItem {
    std::string version;
    QUrl url;
    std::string signature;  // base64 Ed25519 over the archive's bytes
    bool operator==(const AppcastItem&) const = default;
};

class UpdaterController : public QObject {
    Q_OBJECT
public:
    explicit UpdaterController(QObject* parent = nullptr);

    // The feed of the channel stored now; read afresh for every check.
    QString feedURL() const;
    // Asks for a check now and reports the result to the user.
    void checkForUpdates();
    // Quiet: the result only goes out through the signals.
    void checkInBackground();
    // Back to the stable channel, and its newest build fetched even when it is older than this
    // one (a nightly's number is higher), so the user need not wait for stable to catch up.
    void reinstallStable();
    // Stops every agent and the daemon, then starts the unpacked version and quits.
    void installAndRelaunch();

    static std::vector<AppcastItem> parseAppcast(const QByteArray& xml, const QUrl& base);
    // Negative, zero or positive like a numeric comparison of dot-separated parts.
    static int compareVersions(const std::string& a, const std::string& b);
    static bool verifySignature(const QByteArray& data, const std::string& signatureBase64,
                                const std::string& publicKeyBase64);

    // Build settings and collaborators, replaceable in tests.
    std::function<QString()> feedHost;
    std::string publicKey;
    std::string currentVersion;
    // Runs just before the relaunch; stops every agent and the local daemon.
    std::function<void()> willRelaunch;
    bool interactive = true;

    QString stagedFolder() const { return staged_; }
    // What a user-initiated check tells the user; the application shows it in a window of its own.
    PendingConfirmation* prompts() { return &prompts_; }

Q_SIGNALS:
    void upToDate();
    void updateReady(const QString& version, const QString& folder);
    void failed(const QString& message);

private:
    void check(bool userInitiated, bool anyOtherVersion = false);
    void fail(const QString& message, bool userInitiated);
    // Quits once `program` has started; says so and stays when it cannot be.
    QCoro::Task<> relaunchInto(QString program);
    void download(const AppcastItem& item, bool userInitiated);
    QCoro::Task<> offerInstall(QString version);
    PendingConfirmation prompts_;
    QNetworkAccessManager* network_;
    bool busy_ = false;
    QString staged_;
};

}  // namespace kestrune
