#pragma once
// The real settings window over a preferences model that saves into throwaway defaults, and the
// user's gestures on it; every page's tests drive the window through it.
#include <gtest/gtest.h>

#include <QFontMetricsF>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <functional>
#include <memory>
#include <set>

#include "../DesignSystem/AppFixture.h"
#include "../Review/KeyringSupport.h"
#include "../Shell/QuickTestItems.h"
#include "../Remote/SSHTestServer.h"
#include "Platform/SecretStore.h"
#include "Workspace/InstanceRoot.h"
#include "Remote/SSHTunnelManager.h"
#include "Remote/RemoteInstaller.h"
#include "Review/ExecutorStore.h"
#include "Voice/KeychainStore.h"
#include "Workspace/PinnedAgents.h"
#include "DesignSystem/ThemeModel.h"
#include "DesignSystem/ThemeSingleton.h"
#include "Remote/RemoteHostStore.h"
#include "Review/ForgeAccountStore.h"
#include "Settings/KeyBindingFilter.h"
#include "Settings/SettingsController.h"
#include "Shell/BackupService.h"
#include "Support/AppPaths.h"
#include "Support/UserDefaults.h"
#include "TestSupport.h"
#include "Themes/PreferenceStores.h"
#include "Workspace/UpdateChannel.h"

namespace kestrune {

using testing::findVisibleItem;

class SettingsWindowTest : public ::testing::Test {
protected:
    void SetUp() override { open(SettingsPanel::appearance, {}); }
    void TearDown() override {
        if (window) window->close();
        delete window;
        window = nullptr;
        controller.reset();
    }

    void open(SettingsPanel panel, const QString& search) {
        testing::app();
        if (window) TearDown();
        forge = std::make_unique<ForgeAccountStore>(scratch.defaults.get(), "dev.tulvar.Kestrune.forge.test");
        hosts = std::make_unique<RemoteHostStore>(scratch.defaults.get());
        executors = std::make_unique<ExecutorStore>(scratch.defaults.get(), nullptr, secretService);
        model = std::make_unique<ThemeModel>(ThemeModel::storedValues(), true,
                                             ThemeModel::Stores{forge.get(), executors.get(), hosts.get()});
        model->setAppearanceMode(AppearanceMode::dark);
        SettingsServices services;
        services.openURL = [this](const QUrl& url) { opened.push_back(url); };
        services.checkForUpdates = [this](std::function<void(const std::string&)> report) {
            ++checks;
            pendingCheck = std::move(report);
        };
        services.reinstallStable = [this](std::function<void(const std::string&)> report) { pendingReinstall = std::move(report); };
        services.automationEnabledChanged = [this](bool on) { automationCalls.push_back(on); };
        services.connectHermes = [this](const std::string& command) { hermesCommands.push_back(command); };
        services.tunnels = &tunnels;
        services.inspectBackup = [this](const std::filesystem::path& archive) -> Result<DranvelBackup::Manifest, std::string> {
            if (duringBackupWork) duringBackupWork();
            auto read = BackupService::inspect(archive);
            if (!read) return unexpected(read.error().message());
            return *read;
        };
        services.restore = [this](const std::filesystem::path& archive) -> Result<SettingsServices::RestoreReport, std::string> {
            if (duringBackupWork) duringBackupWork();
            auto restored = BackupService::restore(archive, AppPaths::sharedRoot(), AppPaths::instanceRoot());
            if (!restored) return unexpected(restored.error().message());
            return SettingsServices::RestoreReport{restored->manifest};
        };
        services.notchOverlayChanged = [this] { notchSeen.push_back(UserDefaults::standard().boolValue("Kestrune.notchOverlay")); };
        controller = std::make_unique<SettingsController>(*model, services, panel, search);
        ThemeSingleton::of(engine)->setModel(model.get());
        QQmlComponent component(&engine, QUrl("qrc:/Kestrune/Settings/SettingsWindow.qml"));
        QObject* made = component.createWithInitialProperties({{"controller", QVariant::fromValue(controller.get())}});
        window = qobject_cast<QQuickWindow*>(made);
        ASSERT_NE(window, nullptr) << component.errorString().toStdString();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        settle();
    }

    void settle() {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            QTest::qWait(10);
        }
    }
    QQuickItem* item(const QString& name) { return findVisibleItem(window->contentItem(), name); }
    // The first visible item whose text is exactly the given one (popup entries included).
    QQuickItem* byText(QQuickItem* root, const QString& text) {
        if (!root || !root->isVisible()) return nullptr;
        if (root->property("text").toString() == text && root->inherits("QQuickAbstractButton")) return root;
        for (QQuickItem* child : root->childItems())
            if (auto* found = byText(child, text)) return found;
        return nullptr;
    }
    void click(QQuickItem* target) {
        ASSERT_NE(target, nullptr);
        // Bring it into the page's view first: pages scroll.
        if (auto* scroll = item("SettingsPageScroll")) {
            QPointF inScroll = target->mapToItem(scroll, QPointF(0, target->height() / 2));
            // Wholly inside, clear of the edges: a button cut by the page's bottom edge misses.
            if (inScroll.y() - target->height() / 2 < 0 || inScroll.y() + target->height() / 2 > scroll->height() - 8) {
                QObject* contentItem = scroll->property("contentItem").value<QObject*>();
                if (contentItem) {
                    double y = contentItem->property("contentY").toDouble() + inScroll.y() - scroll->height() / 2;
                    contentItem->setProperty("contentY", std::max(0.0, y));
                    settle();
                }
            }
        }
        testing::click(*window, target);
        settle();
    }
    void clickText(const QString& text) { click(byText(window->contentItem(), text)); }
    // Picks an entry of a pop-up picker the way a user does: open it, press the entry.
    void pick(const QString& picker, const QString& entry) {
        click(item(picker));
        QQuickItem* choice = byText(window->contentItem(), entry);
        ASSERT_NE(choice, nullptr) << entry.toStdString();
        click(choice);
    }
    void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(window, k, mods);
        settle();
    }
    // Focuses the field by clicking it and types, as a user does. A click while the page still
    // moves in may land beside the field, and the keys then go nowhere: as a user would, it is
    // clicked again until it has the keyboard.
    void type(QQuickItem* field, const QString& text) {
        ASSERT_NE(field, nullptr);
        for (int attempt = 0; attempt < 3 && !field->hasActiveFocus(); ++attempt) {
            click(field);
            waitFor([&] { return field->hasActiveFocus(); }, 3000);
        }
        ASSERT_TRUE(field->hasActiveFocus()) << field->objectName().toStdString() << " never took the keyboard";
        for (QChar c : text) QTest::keyClick(window, c.toLatin1());
        settle();
    }
    // Ends as soon as `done` holds: the bound is only for a condition that never comes, and the
    // keyring and remote actions take seconds on a loaded machine.
    bool waitFor(const std::function<bool()>& done, int ms = 30000) {
        for (int waited = 0; waited < ms && !done(); waited += 20) {
            QCoreApplication::processEvents();
            QTest::qWait(20);
        }
        return done();
    }
    QQuickItem* within(QQuickItem* parent, const QString& name) { return findVisibleItem(parent, name); }
    QString subtitle() { return item("SettingsPageSubtitle")->property("text").toString(); }
    QObject* fileDialog() { return window->findChild<QObject*>("SettingsFileDialog"); }
    // Answers the open file panel with a file, as the user choosing it does. (Qt 6.4's panel takes
    // only a file that exists, so a file to save over is made first.)
    // Unless told not to, it waits for what the pick starts to be done.
    void chooseInPanel(const std::filesystem::path& file, bool waitForWork = true) {
        if (QObject* save = window->findChild<QObject*>("SaveFileDialog"); save && save->property("visible").toBool()) {
            // The save dialog: the path typed into its name field, then Return; a file that is
            // there already is replaced when the dialog asks.
            click(item("SaveFileName"));
            key(Qt::Key_A, Qt::ControlModifier);
            for (QChar c : QString::fromStdString(file.string())) QTest::keyClick(window, c.toLatin1());
            key(Qt::Key_Return);
            if (QQuickItem* replace = item("SaveFileReplaceConfirm")) click(replace);
            return;
        }
        if (!std::filesystem::exists(file)) testing::writeFile(file, "");
        QObject* dialog = fileDialog();
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(dialog->property("visible").toBool());
        // The panel takes a selection when it opens, as the user's browsing leaves one.
        QMetaObject::invokeMethod(dialog, "close");
        dialog->setProperty("selectedFile", QUrl::fromLocalFile(QString::fromStdString(file.string())));
        QMetaObject::invokeMethod(dialog, "open");
        settle();
        QMetaObject::invokeMethod(dialog, "accept");
        settle();
        // A picked file is read off the GUI thread: what it does comes once it is read.
        if (!waitForWork) return;
        ASSERT_TRUE(QTest::qWaitFor([&] { return controller->readsInFlight() == 0; }, 20000));
        waitForBackupWork();
    }
    // A backup is read and restored off the GUI thread too.
    void waitForBackupWork() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return controller->data()->backupWork().isEmpty(); }, 20000));
        settle();
    }

    struct AppFirst {
        AppFirst() { testing::app(); }
    } appFirst;
    testing::ScratchDefaults scratch;
    QQmlEngine engine;
    std::unique_ptr<ForgeAccountStore> forge;
    std::unique_ptr<RemoteHostStore> hosts;
    std::unique_ptr<ExecutorStore> executors;
    std::unique_ptr<ThemeModel> model;
    const std::string secretService = testing::throwawayService();
    SSHTunnelManager tunnels{std::filesystem::temp_directory_path() / "kestrune-settings-tunnels"};
    std::vector<bool> automationCalls;
    std::vector<std::string> hermesCommands;
    std::unique_ptr<SettingsController> controller;
    QQuickWindow* window = nullptr;
    std::vector<QUrl> opened;
    int checks = 0;
    std::function<void(const std::string&)> pendingCheck;
    std::function<void(const std::string&)> pendingReinstall;
    std::vector<bool> notchSeen;
    // Run on the worker before the real backup read or restore; set before either starts.
    std::function<void()> duringBackupWork;
};

}  // namespace kestrune
