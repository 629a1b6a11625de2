/*
 * Checks how keyring calls behave when the secret service is missing, has no keyring, stays silent
 * or restarts. The tests come in pairs: a SecretStoreLimitTest runs this program again through
 * runSecretChild, and the SecretStoreLimitChild test it names does the work on a private session
 * bus. The role travels in SECRET_LIMIT_CHILD: a child test skips unless the role is its own, and
 * a parent test skips when a role is set, so children start no further children. Role and test
 * name must match on both sides, since a skipped or unmatched child never prints that one test
 * passed, and its parent then fails.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <fstream>

#include "../Shell/ShellTestApp.h"
#include "SecretChildBus.h"
#include "Automation/AutomationServices.h"
#include "Automation/ReviewAutomationServices.h"
#include "Platform/SecretStore.h"
#include "Review/ForgeAccountStore.h"
#include "Support/UserDefaults.h"
#include "TestSupport.h"
#include "Voice/KeychainStore.h"

namespace kestrune {
namespace {

using SecretKind = SecretStoreError::Kind;
using testing::isSecretChild;
using testing::runSecretChild;
using testing::secretChildRole;
using testing::SilentService;

TEST(SecretStoreLimitChild, WithoutSecretServiceEachCallIsUnavailableAtOnce) {
    if (!isSecretChild("bare")) GTEST_SKIP();
    QElapsedTimer clock;
    clock.start();
    auto stored = SecretStore::store("dev.tulvar.Kestrune.test", "a", "s3cr3t");
    auto read = SecretStore::read("dev.tulvar.Kestrune.test", "a");
    auto removed = SecretStore::remove("dev.tulvar.Kestrune.test", "a");
    // One clock covers all three calls, so a single call that waited out a bus time-out would
    // break the bound.
    EXPECT_LT(clock.elapsed(), 12000);  // far below a bus time-out of 25 s
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().kind, SecretKind::unavailable) << stored.error().message();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, SecretKind::unavailable) << read.error().message();
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().kind, SecretKind::unavailable) << removed.error().message();
    // With position 0, rfind looks only at the start: 0 means the message begins with this text,
    // and a match further in does not count.
    EXPECT_EQ(stored.error().message().rfind("The keyring is not available", 0), 0u) << stored.error().message();
    // A voice key that the keyring does not take says so.
    auto voice = KeychainStore::set("sk-voice", "realtime-api-key-grok");
    // Here a value means failure, the reverse of the SecretStore results above: it holds the text
    // of the problem.
    ASSERT_TRUE(voice);
    EXPECT_EQ(voice->rfind("The API key was not saved: The keyring is not available", 0), 0u) << *voice;
}

TEST(SecretStoreLimitChild, AServiceWithoutKeyringCannotStoreAndSaysItIsUnavailable) {
    if (!isSecretChild("keyless")) GTEST_SKIP();
    auto stored = SecretStore::store("dev.tulvar.Kestrune.test", "a", "s3cr3t");
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().kind, SecretKind::unavailable) << stored.error().message();
}

TEST(SecretStoreLimitChild, AServiceThatNeverAnswersIsUnavailableWithinTheLimitAndTheGUIThreadRuns) {
    if (!isSecretChild("silent")) GTEST_SKIP();
    // The application object has to exist before the timer and the event loop below are used.
    testing::shellApp();
    // The bus is given only a pointer to this object, so it stays in the test's scope while calls
    // are pending.
    SilentService silent;
    auto bus = QDBusConnection::sessionBus();
    // This process is service and client at once. Claiming the name lets calls reach
    // SilentService, whose handleMessage returns true: Qt takes the message as handled and sends
    // no error reply, so the caller is left waiting.
    ASSERT_TRUE(bus.registerService("org.freedesktop.secrets"));
    ASSERT_TRUE(bus.registerVirtualObject("/", &silent, QDBusConnection::SubPath));
    // Nothing puts the old limit back; the child process runs this one test and ends.
    SecretStore::setTimeLimit(std::chrono::milliseconds(1500));

    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(50);
    QElapsedTimer clock;
    clock.start();
    auto reading = SecretStore::readLater("dev.tulvar.Kestrune.test", "a");
    auto storing = SecretStore::storeLater("dev.tulvar.Kestrune.test", "a", "s3cr3t");
    ASSERT_TRUE(testing::pumpUntil([&] { return reading.isFinished() && storing.isFinished(); }, std::chrono::seconds(20)));
    // The lower bound below is 100 ms under the 1500 ms limit, which leaves room for timer
    // rounding.
    qint64 took = clock.elapsed();
    // Not before the limit, and far sooner than the bus's own time-out (25 s) without it; the GUI
    // thread ran meanwhile (a timer of 50 ms fired, however late a busy machine runs it).
    EXPECT_GE(took, 1400);
    EXPECT_LT(took, 12000);
    // A free thread could tick about 28 times in 1.4 s. A thread held for the whole wait still
    // misses 3, because a QTimer does not queue up the time-outs it missed.
    EXPECT_GE(ticks, 3) << "the GUI thread was held";
    for (const auto& error : {reading.result().error(), storing.result().error()}) {
        EXPECT_EQ(error.kind, SecretKind::unavailable) << error.message();
        // The message gives the limit in seconds, 1500 ms as 1.5 s, so this text and the limit set
        // above change together.
        EXPECT_NE(error.message().find("no answer within 1.5 s"), std::string::npos) << error.message();
    }
}

// A store the user asked for waits on a keyring that does not answer yet, as one showing its
// unlock prompt does, past the limit of other calls, and gives up at its own.
TEST(SecretStoreLimitChild, AStoreTheUserAskedForWaitsForTheKeyringsPromptLonger) {
    if (!isSecretChild("silent-prompt")) GTEST_SKIP();
    testing::shellApp();
    SilentService silent;
    auto bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.registerService("org.freedesktop.secrets"));
    ASSERT_TRUE(bus.registerVirtualObject("/", &silent, QDBusConnection::SubPath));
    // The two limits lie far apart so that the elapsed time tells which one a call used.
    SecretStore::setTimeLimit(std::chrono::milliseconds(300));
    SecretStore::setPromptLimit(std::chrono::milliseconds(2500));
    QElapsedTimer clock;
    clock.start();
    auto plain = SecretStore::storeLater("dev.tulvar.Kestrune.test", "a", "s3cr3t");
    auto asked = SecretStore::storeAskedLater("dev.tulvar.Kestrune.test", "b", "s3cr3t");
    ASSERT_TRUE(testing::pumpUntil([&] { return plain.isFinished(); }, std::chrono::seconds(20)));
    ASSERT_FALSE(plain.result());
    EXPECT_NE(plain.result().error().message().find("no answer within 0.3 s"), std::string::npos) << plain.result().error().message();
    ASSERT_TRUE(testing::pumpUntil([&] { return asked.isFinished(); }, std::chrono::seconds(20)));
    // The clock started before both stores, so the 0.3 s of the plain one counts in here. An asked
    // store held to the ordinary limit would end near 300 ms and fail this check.
    EXPECT_GE(clock.elapsed(), 2400);
    ASSERT_FALSE(asked.result());
    EXPECT_NE(asked.result().error().message().find("no answer within 2.5 s"), std::string::npos) << asked.result().error().message();
}

// The forge accounts' keyring calls and the action layer's forge are awaited: while the keyring
// says nothing, the GUI thread goes on, and each gives up within the limit.
TEST(SecretStoreLimitChild, ForgeAccountCallsAwaitASilentKeyringWithTheGUIThreadRunning) {
    if (!isSecretChild("silent-forge")) GTEST_SKIP();
    testing::shellApp();
    SilentService silent;
    auto bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.registerService("org.freedesktop.secrets"));
    ASSERT_TRUE(bus.registerVirtualObject("/", &silent, QDBusConnection::SubPath));
    SecretStore::setTimeLimit(std::chrono::milliseconds(1500));

    auto repo = testing::makeTempDir("forge-repo");
    // The order matters, as a remote can only be added to an existing repository. Adding it
    // contacts no server; it only records the host that the forge step below meets.
    for (const QStringList& args : {QStringList{"init", "-q"}, QStringList{"remote", "add", "origin", "https://github.com/o/r.git"}}) {
        QProcess git;
        git.setWorkingDirectory(QString::fromStdString(repo.string()));
        git.start("/usr/bin/git", args);
        ASSERT_TRUE(git.waitForFinished(10000));
        ASSERT_EQ(git.exitCode(), 0);
    }
    // The store gets a raw pointer to these defaults, so they are declared first and destroyed
    // after it.
    std::shared_ptr<UserDefaults> defaults = UserDefaults::throwaway();
    ForgeAccountStore store(defaults.get(), "dev.tulvar.Kestrune.forge.limit");
    ReviewAutomationServices::install(store);

    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(50);
    // Each call alone: its time, and how often the GUI thread ticked meanwhile.
    auto timed = [&](auto start, std::string_view what) {
        bool done = false;
        // The tick count runs on through all four steps, so each step judges only the difference.
        const int before = ticks;
        QElapsedTimer clock;
        clock.start();
        // A coroutine lambda reaches its captures through the lambda object. Taking start by value
        // and keeping the task in a local holds both, and done, in this frame while the pump below
        // runs the coroutine to its end.
        auto task = start(done);
        EXPECT_TRUE(testing::pumpUntil([&] { return done; }, std::chrono::seconds(20))) << what;
        EXPECT_GE(clock.elapsed(), 1400) << what;
        EXPECT_LT(clock.elapsed(), 12000) << what;  // far below the bus's own 25 s
        EXPECT_GE(ticks - before, 3) << what << ": the GUI thread was held";
    };

    std::optional<SecretStoreError> problem;
    timed([&](bool& done) -> QCoro::Task<> {
        problem = co_await store.addOrUpdateLater("github.com", ForgeKind::github, "Work", "t0ken");
        done = true;
    }, "addOrUpdate");
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->kind, SecretKind::unavailable) << problem->message();
    ASSERT_EQ(store.accounts().size(), 1u);  // the account is kept without its token

    // The starting text tells a token that was read as absent from a result that was never
    // assigned.
    std::optional<std::string> token = "unread";
    timed([&](bool& done) -> QCoro::Task<> {
        token = co_await store.tokenLater("github.com", ForgeKind::github);
        done = true;
    }, "token");
    EXPECT_EQ(token, std::nullopt);

    // Stays empty if the lookup succeeds, so the ASSERT below catches that case too.
    std::optional<std::string> forgeError;
    timed([&](bool& done) -> QCoro::Task<> {
        auto forge = co_await AutomationServices::shared().forges->forge(repo.string());
        if (!forge) forgeError = forge.error();
        done = true;
    }, "forge");
    ASSERT_TRUE(forgeError);
    EXPECT_NE(forgeError->find("github.com"), std::string::npos) << *forgeError;

    timed([&](bool& done) -> QCoro::Task<> {
        co_await store.removeLater(store.accounts().front().id);
        done = true;
    }, "remove");
    // The account leaves the list although the keyring never answered the removal.
    EXPECT_TRUE(store.accounts().empty());
}

// A keyring of this test's own on the private bus: started in a home folder, unlocked with a
// password on its standard input, and ended like a crash.
class OwnKeyring {
public:
    explicit OwnKeyring(std::filesystem::path home) : home_(std::move(home)) {}
    // Ends the daemon also when a failed ASSERT leaves the test early.
    ~OwnKeyring() { kill(); }
    bool start() {
        process_ = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Each start uses the same home and the same password, so a second daemon can open what
        // the first one saved.
        env.insert("HOME", QString::fromStdString(home_.string()));
        env.insert("XDG_DATA_HOME", QString::fromStdString((home_ / "data").string()));
        process_->setProcessEnvironment(env);
        // In the foreground the daemon stays this object's direct child, so kill() reaches it.
        process_->start("gnome-keyring-daemon", {"--foreground", "--unlock", "--components=secrets"});
        if (!process_->waitForStarted(10000)) return false;
        process_->write("restart-test-password");
        // The end of input tells the daemon that the password is complete.
        process_->closeWriteChannel();
        // A started process may not have claimed its name yet, so success means that the bus knows
        // the service.
        return testing::pumpUntil([] {
            return QDBusConnection::sessionBus().interface()->isServiceRegistered("org.freedesktop.secrets").value();
        }, std::chrono::seconds(30));
    }
    void kill() {
        // Makes a second call harmless, as when the destructor follows an explicit kill().
        if (!process_) return;
        process_->kill();
        process_->waitForFinished(10000);
        process_.reset();
        // Waits until the bus has dropped the name; otherwise a following start() could take the
        // dead daemon's registration for the new one.
        testing::pumpUntil([] {
            return !QDBusConnection::sessionBus().interface()->isServiceRegistered("org.freedesktop.secrets").value();
        }, std::chrono::seconds(30));
    }

private:
    std::filesystem::path home_;
    std::unique_ptr<QProcess> process_;
};

// The keyring ends and starts again while the application runs: the next calls find it again.
TEST(SecretStoreLimitChild, AKeyringThatRestartedIsFoundAgain) {
    if (!isSecretChild("restart")) GTEST_SKIP();
    testing::shellApp();
    OwnKeyring keyring(testing::makeTempDir("keyring-home"));
    ASSERT_TRUE(keyring.start());
    ASSERT_TRUE(SecretStore::store("dev.tulvar.Kestrune.test", "a", "before")) << "the first keyring takes a secret";
    keyring.kill();
    // The bare bus starts nothing on demand, so the service stays away until the test starts it
    // again.
    auto gone = SecretStore::read("dev.tulvar.Kestrune.test", "a");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().kind, SecretKind::unavailable) << gone.error().message();
    ASSERT_TRUE(keyring.start());
    auto read = SecretStore::read("dev.tulvar.Kestrune.test", "a");
    ASSERT_TRUE(read) << read.error().message();
    // A secret that is absent becomes the empty text here and fails the comparison. The expected
    // value was stored before the kill, so it must have outlived the first daemon.
    EXPECT_EQ(read->value_or(""), "before");
    auto stored = SecretStore::store("dev.tulvar.Kestrune.test", "a", "after");
    ASSERT_TRUE(stored) << stored.error().message();
    // The blocking calls have found the new daemon by now; this checks the pooled path as well.
    auto again = SecretStore::readLater("dev.tulvar.Kestrune.test", "a");
    ASSERT_TRUE(testing::pumpUntil([&] { return again.isFinished(); }, std::chrono::seconds(30)));
    ASSERT_TRUE(again.result());
    EXPECT_EQ(again.result()->value_or(""), "after");
}

TEST(SecretStoreLimitTest, AKeyringThatRestartedIsFoundAgainWithoutARestart) {
    if (secretChildRole()) GTEST_SKIP();
    // Checked in the parent, because a child without the daemon would fail rather than skip.
    if (QStandardPaths::findExecutable("gnome-keyring-daemon").isEmpty()) GTEST_SKIP() << "no gnome-keyring-daemon";
    runSecretChild("SecretStoreLimitChild", "restart", "AKeyringThatRestartedIsFoundAgain");
}

TEST(SecretStoreLimitTest, ForgeAccountsAwaitAHangingSecretService) {
    if (secretChildRole()) GTEST_SKIP();
    runSecretChild("SecretStoreLimitChild", "silent-forge", "ForgeAccountCallsAwaitASilentKeyringWithTheGUIThreadRunning");
}

TEST(SecretStoreLimitTest, WithoutSecretServiceCallsAreUnavailableNotRefused) {
    if (secretChildRole()) GTEST_SKIP();
    runSecretChild("SecretStoreLimitChild", "bare", "WithoutSecretServiceEachCallIsUnavailableAtOnce");
}

TEST(SecretStoreLimitTest, AServiceWithoutKeyringIsUnavailableNotRefused) {
    if (secretChildRole()) GTEST_SKIP();
    if (!std::filesystem::exists("/usr/share/dbus-1/services/org.freedesktop.secrets.service"))
        GTEST_SKIP() << "no secret service installed to start on demand";
    // The last argument picks the standard session bus. On the bare one no service would start,
    // and this would only repeat the case without a service.
    runSecretChild("SecretStoreLimitChild", "keyless", "AServiceWithoutKeyringCannotStoreAndSaysItIsUnavailable", false);
}

TEST(SecretStoreLimitTest, ASavedTokenWaitsForTheKeyringsPrompt) {
    if (secretChildRole()) GTEST_SKIP();
    runSecretChild("SecretStoreLimitChild", "silent-prompt", "AStoreTheUserAskedForWaitsForTheKeyringsPromptLonger");
}

TEST(SecretStoreLimitTest, AHangingSecretServiceIsGivenUpOnInTime) {
    if (secretChildRole()) GTEST_SKIP();
    // The child's pump gives up after 20 s, well inside the 60 s that runSecretChild waits, so a
    // hang is reported by the child's own check and its output.
    runSecretChild("SecretStoreLimitChild", "silent", "AServiceThatNeverAnswersIsUnavailableWithinTheLimitAndTheGUIThreadRuns");
}

}  // namespace
}  // namespace kestrune
