/*
 * Drives the updater against a loopback HTTP server that serves a feed and a tar.gz archive signed
 * with an Ed25519 key generated for the run. The server's handlers read the feed and archive from
 * local strings by reference, so changing a string between steps changes what the next check
 * downloads. A signal spy is attached before a check starts, and the event loop is then pumped
 * until the outcome is signalled. The update channel is kept in the process-wide standard
 * defaults, so tests that store one remove it again. Feed address and version order are checked
 * separately, without a server.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <QSignalSpy>

#include "../../KestruneCoreTests/Git/LoopbackHTTPServer.h"
#include "DaemonWire/DaemonPTYClient.h"
#include "Panes/PTYDaemonSupervisor.h"
#include "Shell/SafeArchive.h"
#include "Shell/UpdaterController.h"
#include "ShellTestApp.h"
#include "Support/UserDefaults.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

// Owns the key pair: the destructor frees it, so keep one instance and hand it on by reference.
// The public half goes to the updater, while the private half signs what the feed announces.
struct SigningKey {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    ~SigningKey() { EVP_PKEY_free(key); }
    std::string publicBase64() const {
        unsigned char raw[32];
        // Passed in as the buffer's capacity and set to the bytes written. A raw Ed25519 public
        // key is 32 bytes, which gives 44 Base64 characters.
        size_t len = sizeof raw;
        EVP_PKEY_get_raw_public_key(key, raw, &len);
        return QByteArray(reinterpret_cast<char*>(raw), int(len)).toBase64().toStdString();
    }
    std::string sign(const std::string& data) const {
        unsigned char sig[64];
        size_t len = sizeof sig;
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        // The digest argument stays null because Ed25519 does its own hashing. For the same reason
        // the data must go through the one-shot EVP_DigestSign below, not through update and final
        // calls.
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
        EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(data.data()), data.size());
        EVP_MD_CTX_free(ctx);
        return QByteArray(reinterpret_cast<char*>(sig), int(len)).toBase64().toStdString();
    }
};

// Returns the archive as bytes rather than a path, so the test can sign, serve and alter them in
// memory. The packed tree and the archive sit in separate temporary folders, which keeps the
// archive from being packed into itself.
std::string updateArchive() {
    auto dir = testing::makeTempDir("release");
    testing::writeFile(dir / "bin/Kestrune", "#!/bin/sh\necho new\n", true);
    auto file = testing::makeTempDir("pkg") / "Kestrune-9.0.0.tar.gz";
    EXPECT_TRUE(SafeArchive::createTarGz(file, dir));
    return testing::readFile(file);
}

// The older 0.0.1 entry comes first and points at a file the server has no route for, so an
// updater that simply took the first item would fail. Base64 needs no XML escaping, so the
// signature can be inserted as it is.
std::string appcast(const std::string& version, const std::string& signature) {
    return "<?xml version=\"1.0\"?><rss><channel>"
           "<item><title>old</title><enclosure url=\"old.tar.gz\" version=\"0.0.1\" signature=\"" + signature + "\"/></item>"
           "<item><title>new</title><enclosure url=\"/files/update.tar.gz\" version=\"" + version +
           "\" signature=\"" + signature + "\"/></item></channel></rss>";
}

TEST(UpdaterController, FeedFollowsTheStoredChannelAtEveryCheck) {
    testing::shellApp();
    UpdaterController updater;
    updater.feedHost = [] { return QString("http://127.0.0.1:1/"); };
    auto& defaults = UserDefaults::standard();
    struct Case {
        std::optional<std::string> stored;
        const char* file;
    } cases[] = {{std::nullopt, "appcast.xml"}, {"nightly", "appcast-nightly.xml"}, {"beta", "appcast.xml"}, {"stable", "appcast.xml"}};
    // One updater serves all four cases, so a channel remembered from an earlier call would show
    // up as a wrong address. "beta" has no feed of its own here and gets the stable one.
    for (const auto& c : cases) {
        if (c.stored) defaults.setString("Kestrune.updateChannel", *c.stored);
        else defaults.remove("Kestrune.updateChannel");
        EXPECT_EQ(updater.feedURL(), QString("http://127.0.0.1:1/") + c.file);
    }
    defaults.remove("Kestrune.updateChannel");
}

// Parts compare as numbers, not text: 1.10.0 is above 1.9.9 because 10 > 9. A missing part counts
// as zero, and leading zeros do not matter, so 1.02 equals 1.2.
TEST(UpdaterController, VersionOrder) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {{"1.10.0", "1.9.9", 1}, {"1.0", "1.0.0", 0}, {"0.1.0", "0.1.1", -1}, {"2.0", "10.0", -1}, {"1.02", "1.2", 0}};
    for (const auto& c : cases) {
        int r = UpdaterController::compareVersions(c.a, c.b);
        // Only the sign of the result counts: a return of -8 becomes 0 - 1 = -1.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
}

TEST(UpdaterController, UnpacksOnlyASignedNewerArchive) {
    testing::shellApp();
    SigningKey key;
    auto archive = updateArchive();
    // A separate copy to alter. The original stays intact for signing and for restoring the
    // download later.
    std::string served = archive;
    std::string feed = appcast("9.0.0", key.sign(archive));
    testing::LoopbackHTTPServer server(testing::routes({
        {"GET /appcast.xml", [&](const testing::RecordedRequest&) { return testing::CannedResponse{200, feed, {}}; }},
        {"GET /files/update.tar.gz", [&](const testing::RecordedRequest&) { return testing::CannedResponse{200, served, {}}; }},
    }));
    // Builds an updater at version 1.0.0 that trusts the test key. Its host callback refers to the
    // local server, so the server has to outlive every updater made here.
    auto make = [&] {
        auto u = std::make_unique<UpdaterController>();
        u->feedHost = [&] { return QString::fromStdString(server.baseURL()); };
        u->publicKey = key.publicBase64();
        u->currentVersion = "1.0.0";
        u->interactive = false;
        return u;
    };

    auto good = make();
    QSignalSpy ready(good.get(), &UpdaterController::updateReady);
    good->checkForUpdates();
    ASSERT_TRUE(testing::pumpUntil([&] { return ready.count() == 1; }));
    EXPECT_EQ(ready.at(0).at(0).toString(), "9.0.0");
    EXPECT_EQ(testing::readFile(fs::path(good->stagedFolder().toStdString()) / "bin/Kestrune"), "#!/bin/sh\necho new\n");

    // Relaunching into it first stops the old version's daemon and its agents.
    auto& supervisor = PTYDaemonSupervisor::shared();
    supervisor.setCandidateFolders({testing::binDir()});
    ASSERT_TRUE(supervisor.ensureRunning());
    // The daemon must answer now, otherwise the failing hello after the relaunch would prove
    // nothing.
    ASSERT_TRUE(supervisor.client()->hello());
    // One that cannot be started leaves this version running, and says so.
    const auto program = fs::path(good->stagedFolder().toStdString()) / "bin/Kestrune";
    const std::string staged = testing::readFile(program);
    // The file is executable but has neither a #! line nor a binary header, so the system refuses
    // to run it.
    testing::writeFile(program, "not a program\n", true);
    QSignalSpy refused(good.get(), &UpdaterController::failed);
    good->installAndRelaunch();
    ASSERT_TRUE(testing::pumpUntil([&] { return refused.count() == 1; }));
    EXPECT_EQ(refused.at(0).at(0).toString(), "The new version could not be started; this one keeps running.");
    testing::writeFile(program, staged, true);
    // Makes sure a daemon is up again whatever the refused attempt did to it, so that the relaunch
    // has one to stop.
    ASSERT_TRUE(supervisor.ensureRunning());
    good->installAndRelaunch();
    EXPECT_FALSE(supervisor.client()->hello()) << "the old daemon outlived the relaunch";

    // Flips a single bit. The length and the feed stay the same, so only the signature check can
    // tell this download from the good one.
    served[served.size() / 2] ^= 0x01;
    auto tampered = make();
    QSignalSpy failed(tampered.get(), &UpdaterController::failed);
    tampered->checkForUpdates();
    ASSERT_TRUE(testing::pumpUntil([&] { return failed.count() == 1; }));
    EXPECT_EQ(failed.at(0).at(0).toString(), "The update's signature is not valid; it was not installed.");
    EXPECT_TRUE(tampered->stagedFolder().isEmpty());

    // With the valid archive back in place, the empty key is the only reason left for the failure.
    served = archive;
    auto unsigned_ = make();
    unsigned_->publicKey = "";
    QSignalSpy noKey(unsigned_.get(), &UpdaterController::failed);
    // Taken before the check, so an equal count afterwards shows that no request was made at all.
    const size_t asked = server.requests().size();
    unsigned_->checkForUpdates();
    ASSERT_TRUE(testing::pumpUntil([&] { return noKey.count() == 1; }));
    // A build without a key says updates are off, and never reads the feed.
    EXPECT_EQ(noKey.at(0).at(0).toString(), "Updates are off in this build: it has no update signing key.");
    EXPECT_EQ(server.requests().size(), asked);

    // From a nightly numbered above the newest stable build, a reinstall goes back to stable: it
    // reads the stable feed and stages that older build; a check would call it up to date.
    UserDefaults::standard().setString("Kestrune.updateChannel", "nightly");
    auto nightly = make();
    nightly->currentVersion = "9.1.0";
    QSignalSpy back(nightly.get(), &UpdaterController::updateReady);
    nightly->reinstallStable();
    ASSERT_TRUE(testing::pumpUntil([&] { return back.count() == 1; }));
    EXPECT_EQ(back.at(0).at(0).toString(), "9.0.0");
    EXPECT_EQ(server.requests().back().path(), "/files/update.tar.gz");
    // Reinstalling also moves the stored channel to stable, so later checks no longer follow the
    // nightly feed.
    EXPECT_EQ(UserDefaults::standard().string("Kestrune.updateChannel"), std::optional<std::string>("stable"));
    UserDefaults::standard().remove("Kestrune.updateChannel");

    // The feed's best entry now equals the running 1.0.0. The last request staying at the feed
    // shows that the archive was not downloaded.
    feed = appcast("1.0.0", key.sign(archive));
    auto current = make();
    QSignalSpy upToDate(current.get(), &UpdaterController::upToDate);
    current->checkForUpdates();
    ASSERT_TRUE(testing::pumpUntil([&] { return upToDate.count() == 1; }));
    EXPECT_EQ(server.requests().back().path(), "/appcast.xml");
    current->reinstallStable();  // the running build is the newest stable one: nothing to fetch
    // The spy keeps counting across both calls, so the reinstall's own signal is the second one.
    ASSERT_TRUE(testing::pumpUntil([&] { return upToDate.count() == 2; }));
    EXPECT_EQ(server.requests().back().path(), "/appcast.xml");
}

}  // namespace
}  // namespace kestrune
