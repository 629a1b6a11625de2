/*
 * Finds, verifies, unpacks and starts a newer version of the application. check() reads the
 * channel's feed, parseAppcast() and compareVersions() pick the newest entry, and download()
 * verifies the archive before it unpacks it into a fresh folder kept in staged_.
 * installAndRelaunch() then runs willRelaunch and starts the staged program. The flag busy_ covers
 * the stretch from the feed request to the unpacked update, so a second check in that time is
 * ignored; every way out of that stretch must clear it.
 */
#include "Shell/UpdaterController.h"

#include <openssl/evp.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTimer>
#include <QXmlStreamReader>

#include "Panes/PTYDaemonSupervisor.h"
#include "Platform/ProcessStart.h"
#include "Shell/SafeArchive.h"
#include "Support/Base64.h"
#include "Support/Log.h"
#include "Support/Paths.h"
#include "Support/UUID.h"
#include "Support/UserDefaults.h"
#include "Workspace/UpdateChannel.h"
#include "KestruneVersion.h"

#ifndef KESTRUNE_UPDATE_PUBLIC_KEY
// Read by verifySignature() as the base64 form of a raw 32-byte Ed25519 key.
#define KESTRUNE_UPDATE_PUBLIC_KEY ""
#endif
#ifndef KESTRUNE_UPDATE_FEED_HOST
#define KESTRUNE_UPDATE_FEED_HOST ""
#endif

namespace kestrune {

namespace {
constexpr const char* component = "UpdaterController";
}

UpdaterController::UpdaterController(QObject* parent)
    : QObject(parent), network_(new QNetworkAccessManager(this)) {
    // The old version's daemon and agents end before the new version starts (blocking: the
    // relaunch follows the shutdown).
    willRelaunch = [] { PTYDaemonSupervisor::shared().stopAllAndShutdown(); };
    publicKey = KESTRUNE_UPDATE_PUBLIC_KEY;
    currentVersion = KESTRUNE_VERSION;
    // A host set by the build wins over the channel's own. This is a function, called each time
    // feedURL() builds the address.
    feedHost = [] {
        QString host = KESTRUNE_UPDATE_FEED_HOST;
        return host.isEmpty() ? QString(UpdateChannel::feedHost) : host;
    };
    // Scheduled checks begin with the launch: shortly after it, then once a day.
    auto* timer = new QTimer(this);
    // 86,400,000 ms, which fits an int. The single shot below makes the first check after one
    // minute, as this timer first fires only after a full day.
    timer->setInterval(24 * 60 * 60 * 1000);
    connect(timer, &QTimer::timeout, this, [this] { checkInBackground(); });
    timer->start();
    QTimer::singleShot(60 * 1000, this, [this] { checkInBackground(); });
}

// Reads the stored channel at each call, so a change of channel counts from the next check.
// Slashes at the end of the host are cut, so "host//" gives "host/appcast.xml".
QString UpdaterController::feedURL() const {
    auto channel = UpdateChannel::fromStored(UserDefaults::standard().string(UpdateChannel::defaultsKey));
    QString file = channel.value == UpdateChannel::Value::nightly ? "appcast-nightly.xml" : "appcast.xml";
    QString host = feedHost();
    while (host.endsWith('/')) host.chop(1);
    return host + "/" + file;
}

// Takes every enclosure element, at whatever depth, and skips those without a version or signature
// or with an invalid address. A relative address is resolved against the feed's own, so an entry
// may give just a file name.
std::vector<AppcastItem> UpdaterController::parseAppcast(const QByteArray& xml, const QUrl& base) {
    std::vector<AppcastItem> items;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement() || reader.name() != QLatin1String("enclosure")) continue;
        auto attrs = reader.attributes();
        AppcastItem item;
        item.version = attrs.value("version").toString().toStdString();
        item.url = base.resolved(QUrl(attrs.value("url").toString()));
        item.signature = attrs.value("signature").toString().toStdString();
        if (!item.version.empty() && item.url.isValid() && !item.signature.empty()) items.push_back(item);
    }
    // XML that breaks off or is malformed discards the entries already read too, so a partly
    // received feed offers nothing.
    if (reader.hasError()) return {};
    return items;
}

// Returns -1, 0 or 1, comparing part by part between the dots. "1.10" is newer than "1.9", since
// 10 has more digits than 9, and "1.2" equals "1.2.0", since a missing part counts as 0. When
// either part is not all digits, the two are compared as text.
int UpdaterController::compareVersions(const std::string& a, const std::string& b) {
    auto parts = [](const std::string& v) {
        std::vector<std::string> out;
        size_t start = 0;
        // With <= an empty last part is kept: "1." gives "1" and "", and an empty version gives
        // one empty part.
        while (start <= v.size()) {
            auto dot = v.find('.', start);
            if (dot == std::string::npos) dot = v.size();
            out.push_back(v.substr(start, dot - start));
            start = dot + 1;
        }
        return out;
    };
    auto pa = parts(a), pb = parts(b);
    for (size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        std::string x = i < pa.size() ? pa[i] : "0", y = i < pb.size() ? pb[i] : "0";
        bool nx = !x.empty() && x.find_first_not_of("0123456789") == std::string::npos;
        bool ny = !y.empty() && y.find_first_not_of("0123456789") == std::string::npos;
        if (nx && ny) {
            // Drops leading zeros but keeps the last digit: "007" becomes "7" and "000" becomes
            // "0". Then the longer number is the larger, and numbers of equal length compare
            // correctly as text, so no part is too long for an integer type.
            x.erase(0, std::min(x.find_first_not_of('0'), x.size() - 1));
            y.erase(0, std::min(y.find_first_not_of('0'), y.size() - 1));
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
        }
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

bool UpdaterController::verifySignature(const QByteArray& data, const std::string& signatureBase64,
                                        const std::string& publicKeyBase64) {
    // A character that is not base64 gives an empty array, which the length test below refuses.
    // That test also guards the OpenSSL calls, which are told to read 32 and 64 bytes.
    auto key = QByteArray::fromBase64(QByteArray::fromStdString(publicKeyBase64), QByteArray::AbortOnBase64DecodingErrors);
    auto signature = QByteArray::fromBase64(QByteArray::fromStdString(signatureBase64), QByteArray::AbortOnBase64DecodingErrors);
    if (key.size() != 32 || signature.size() != 64) return false;
    EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                 reinterpret_cast<const unsigned char*>(key.constData()), 32);
    if (!pkey) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // No digest is named because Ed25519 does its own hashing and takes the whole message in one
    // call. Only 1 means a valid signature; OpenSSL reports errors as 0 or a negative number, so
    // testing for nonzero would accept some of them.
    bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
              EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.constData()), 64,
                               reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size())) == 1;
    // Both are freed on success and failure alike; the context may be null here, which OpenSSL
    // allows.
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    return ok;
}

void UpdaterController::checkForUpdates() { check(true); }
void UpdaterController::checkInBackground() { check(false); }

// The channel is stored first because check() takes the feed from it. With anyOtherVersion set, an
// older build is accepted as well: from 2.1, a stable 2.0 is downloaded.
void UpdaterController::reinstallStable() {
    UserDefaults::standard().setString(UpdateChannel::defaultsKey, UpdateChannel::stable().stored());
    check(true, true);
}

// Clears busy_ before the alert and the signal, so a handler of failed() may start a new check. A
// background failure shows no alert, but it is logged and signalled.
void UpdaterController::fail(const QString& message, bool userInitiated) {
    busy_ = false;
    log::info(component, message.toStdString());
    if (userInitiated && interactive) prompts_.alert("Software Update", message, true);
    Q_EMIT failed(message);
}

// Only starts the request; the rest runs when the reply has finished. On success busy_ stays set
// and passes on to download().
void UpdaterController::check(bool userInitiated, bool anyOtherVersion) {
    if (busy_) return;
    // Without a signing key nothing could be verified, so nothing is fetched.
    if (publicKey.empty()) {
        if (userInitiated) fail("Updates are off in this build: it has no update signing key.", true);
        return;
    }
    busy_ = true;
    QUrl feed(feedURL());
    auto* reply = network_->get(QNetworkRequest(feed));
    reply->setParent(this);
    connect(reply, &QNetworkReply::finished, this, [this, reply, feed, userInitiated, anyOtherVersion] {
        // The reply is still sending its finished signal, so it must not be deleted on the spot.
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            fail("The update feed could not be read: " + reply->errorString(), userInitiated);
            return;
        }
        auto items = parseAppcast(reply->readAll(), feed);
        // Points into items, which lives until this handler returns. That is long enough, as
        // download() copies the entry. Of equal versions the first in the feed is kept.
        const AppcastItem* newest = nullptr;
        for (const auto& item : items)
            if (!newest || compareVersions(item.version, newest->version) > 0) newest = &item;
        // A check wants a newer build; a reinstall any build but the one running.
        if (newest && (anyOtherVersion ? compareVersions(newest->version, currentVersion) == 0
                                       : compareVersions(newest->version, currentVersion) <= 0))
            newest = nullptr;
        // Reached with an empty feed too. upToDate() is emitted for background checks as well,
        // while the alert is only for a check the user asked for.
        if (!newest) {
            busy_ = false;
            if (userInitiated && interactive)
                prompts_.alert("Software Update", "You're up to date.");
            Q_EMIT upToDate();
            return;
        }
        download(*newest, userInitiated);
    });
}

// Holds the whole archive in memory, since the signature covers all of its bytes and nothing may
// reach the disk before it is checked.
void UpdaterController::download(const AppcastItem& item, bool userInitiated) {
    if (publicKey.empty()) {
        fail("This build has no update signing key; updates cannot be verified.", userInitiated);
        return;
    }
    auto* reply = network_->get(QNetworkRequest(item.url));
    reply->setParent(this);
    connect(reply, &QNetworkReply::finished, this, [this, reply, item, userInitiated] {
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            fail("The update could not be downloaded: " + reply->errorString(), userInitiated);
            return;
        }
        auto data = reply->readAll();
        // Nothing of the download is written out or opened before its signature holds.
        if (!verifySignature(data, item.signature, publicKey)) {
            fail("The update's signature is not valid; it was not installed.", userInitiated);
            return;
        }
        // The new identifier gives every download its own folder, so "unpacked" is empty, as
        // extractTarGz() requires, and an update staged earlier is not mixed with this one.
        auto base = paths::temporaryDirectory() / ("kestrune-update-" + uuid::make());
        std::error_code ec;
        std::filesystem::create_directories(base / "unpacked", ec);
        std::filesystem::permissions(base, std::filesystem::perms::owner_all, ec);
        auto archive = base / "update.tar.gz";
        QFile out(QString::fromStdString(archive.string()));
        if (!out.open(QIODevice::WriteOnly) || out.write(data) != data.size()) {
            fail("The update could not be saved.", userInitiated);
            return;
        }
        out.close();
        auto unpacked = SafeArchive::extractTarGz(archive, base / "unpacked");
        if (!unpacked) {
            fail("The update could not be unpacked: " + QString::fromStdString(unpacked.error()), userInitiated);
            return;
        }
        // Cleared before the signal, and staged_ is set before it too, so a handler of
        // updateReady() can check again or install at once. An update found in the background is
        // only announced, not offered in a dialog.
        busy_ = false;
        staged_ = QString::fromStdString((base / "unpacked").string());
        log::info(component, "update " + item.version + " verified and unpacked into " + staged_.toStdString());
        Q_EMIT updateReady(QString::fromStdString(item.version), staged_);
        if (userInitiated && interactive) offerInstall(QString::fromStdString(item.version));
    });
}

// The version is taken by value because the coroutine outlives the call that started it. The
// controller may be gone by the time the user answers, hence the guarded pointer. Button 0 is
// "Yes"; closing the dialog counts as button 1, "No".
QCoro::Task<> UpdaterController::offerInstall(QString version) {
    QPointer<UpdaterController> self(this);
    ConfirmationRequest request;
    request.title = "Software Update";
    request.message = "Version " + version + " is ready. Install it and relaunch now?";
    request.buttons = {"Yes", "No"};
    request.defaultButton = 0;
    request.cancelButton = 1;
    auto asked = prompts_.ask(request);
    const int chosen = co_await asked;
    if (self && chosen == 0) installAndRelaunch();
}

void UpdaterController::installAndRelaunch() {
    if (staged_.isEmpty()) return;
    auto next = QDir(staged_).filePath("bin/Kestrune");
    // Tested before willRelaunch, so an update without a program does not cost the user the
    // running daemon and agents.
    if (!QFileInfo(next).isExecutable()) {
        fail("The update holds no application to start.", interactive);
        return;
    }
    // No daemon of the old version may outlive it.
    if (willRelaunch) willRelaunch();
    relaunchInto(next);
}

QCoro::Task<> UpdaterController::relaunchInto(QString program) {
    QPointer<UpdaterController> self(this);
    // Off the GUI thread: the start returns only once the new version's exec is done.
    QCoro::Task<bool> starting = processstart::startDetached(program, {});
    // The controller may be destroyed during this wait, so nothing after it may use a member
    // without testing self. Quitting needs no controller and happens once the new version has
    // started, even when self is gone.
    const bool started = co_await starting;
    if (!started) {
        // Quitting now would leave nothing running: this version stays, and says why.
        log::error("UpdaterController", "the new version at " + program.toStdString() + " did not start");
        if (self) fail("The new version could not be started; this one keeps running.", true);
        co_return;
    }
    QCoreApplication::quit();
}

}  // namespace kestrune
