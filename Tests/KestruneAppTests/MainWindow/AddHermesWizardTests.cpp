/*
 * Drives the four-step sheet that sets up Hermes on a remote host, using key presses and clicks in
 * a real window, and checks both what is on screen and what reaches the stores. The fixture builds
 * a host store, a theme and a window model, loads the QML content on top of them and opens the
 * sheet; the tests walk the steps from there. Installer scripts run in terminal panes, and their
 * outcome is polled for while events are pumped. The helpers use pointers that open() fills, so it
 * has to succeed before they are called. Saved hosts sit in the shared user defaults, which are
 * cleared around each test.
 */
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickView>
#include <QScopeGuard>
#include <QTest>
#include <sys/stat.h>

#include "../Panes/PanesTestSupport.h"
#include "../Remote/SSHTestServer.h"
#include "../Shell/QuickTestItems.h"
#include "DesignSystem/ThemeModel.h"
#include "MainWindow/WindowModel.h"
#include "Panes/PaneHostStore.h"
#include "Panes/PaneTerminalView.h"
#include "Panes/TerminalHost.h"
#include "Remote/AddHermesWizardController.h"
#include "Remote/RemoteHostStore.h"
#include "Support/Paths.h"
#include "Support/UserDefaults.h"

namespace kestrune {
namespace {

using testing::findVisibleItem;
using testing::pumpUntil;

// Returns the path, so a caller can write the script and hand it on in one expression. The execute
// bit matters for the ssh and docker scripts below: a PATH lookup passes over files that lack it.
std::filesystem::path writeScript(const std::filesystem::path& path, const std::string& body) {
    testing::writeFile(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
}

// The wizard in the real window, driven by keys and clicks, over the real local daemon.
class AddHermesWizardTest : public testing::LocalDaemonTest {
protected:
    void SetUp() override {
        LocalDaemonTest::SetUp();
        ::setenv("SHELL", "/bin/sh", 1);
        // A host left over from an earlier test would be preselected and would hide the new-host
        // fields that the first and last tests type into.
        UserDefaults::standard().remove(RemoteHostsStore::defaultsKey);
    }
    void TearDown() override {
        // The view goes first because its QML works on the window model through a plain pointer,
        // which must stay valid until the scene is gone.
        view.reset();
        window.reset();
        LocalDaemonTest::TearDown();
        UserDefaults::standard().remove(RemoteHostsStore::defaultsKey);
    }

    // Callers wrap this in ASSERT_NO_FATAL_FAILURE: a failed ASSERT returns only from open(), and
    // the test would otherwise go on with null pointers. Without `start`, the window gets one
    // local workspace on /tmp.
    void open(const std::vector<RemoteHost>& saved = {}, std::optional<WorkspaceState> start = std::nullopt) {
        if (!saved.empty()) {
            // Saved before the store below is built, so that the store finds these hosts when it
            // loads.
            ASSERT_TRUE(RemoteHostsStore::save(saved, UserDefaults::standard()));
        }
        hosts = std::make_unique<RemoteHostStore>(nullptr);
        theme = std::make_unique<ThemeModel>(ThemeModel::Values{}, false, ThemeModel::Stores{nullptr, nullptr, hosts.get()});
        WorkspaceState state;
        state.addWorkspace("/tmp");
        window = std::make_unique<WindowModel>(*theme, start ? *start : state, true, false);
        view = std::make_unique<QQuickView>();
        // Initial properties only count if they are set before setSource, which creates the root
        // object.
        view->setInitialProperties({{"windowModel", QVariant::fromValue(window.get())}});
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->setSource(QUrl("qrc:/Kestrune/MainWindow/ContentView.qml"));
        ASSERT_EQ(view->status(), QQuickView::Ready) << view->errors().value(0).toString().toStdString();
        view->resize(1100, 720);
        view->show();
        view->requestActivate();
        // Key presses reach a Quick item through active focus, which needs an active window.
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
        // The sheets load beside the first frame.
        ASSERT_TRUE(pumpUntil([&] {
            return (wizard = view->rootObject()->findChild<AddHermesWizardController*>("AddHermesWizardController")) != nullptr;
        }));
        window->setProperty("showAddHermesSheet", true);
        ASSERT_TRUE(pumpUntil([&] { return item("AddHermesStepLine") != nullptr; }));
    }

    // Null stands for hidden as well as absent, so the tests compare with nullptr to show that a
    // part of the sheet is not on display.
    QQuickItem* item(const QString& name) const { return findVisibleItem(view->contentItem(), name); }
    // The marker keeps a hidden item apart from one that shows a blank text, and lets a polling
    // condition read an item that has not appeared yet.
    QString text(const QString& name) const {
        QQuickItem* i = item(name);
        return i ? i->property("text").toString() : QString("<hidden>");
    }
    // Clicks the item once it shows and a few frames have placed it (a button that has just
    // appeared gets its place at the next layout pass).
    void click(const QString& name) {
        // The condition fills `i` as it polls. If the item never shows, the ASSERT fails the test
        // but returns only from this helper; the test body carries on.
        QQuickItem* i = nullptr;
        ASSERT_TRUE(pumpUntil([&] { return (i = item(name)) != nullptr; })) << name.toStdString();
        testing::spin(50);
        testing::click(view.get(), i);
    }
    // Replaces a form field's text as a user does: click, select all, type.
    void type(const QString& field, const std::string& value) {
        // Clicking first also makes the field independent of where focus was. That matters after a
        // value such as " me@box\t", whose last character is sent as a press of the Tab key.
        click("AddHermesField_" + field);
        QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);
        // Empties the field even when `value` is empty, as in the form case that types no port
        // after "-22" was there.
        QTest::keyClick(view.get(), Qt::Key_Backspace);
        for (char ch : value) QTest::keyClick(view.get(), ch);
    }
    // Refers to whichever tab is selected at the moment of the call, so the result can change
    // after a click that opens a pane in another tab. A tab must be selected, since the pointer is
    // not checked.
    const WorkspaceTab& tab() const { return *window->state().selectedTab(); }
    TerminalHost* paneHost(const std::string& id) const { return window->hosts().existingHost(QString::fromStdString(id)); }
    // Also false while the pane has no host, so it can be polled from the moment the pane is
    // opened.
    bool paneShows(const std::string& id, const std::string& what) const {
        TerminalHost* h = paneHost(id);
        return h && h->readScreen(250).find(what) != std::string::npos;
    }

    // Declared in order of dependence. Members are destroyed in reverse, so the theme goes before
    // the host store whose raw pointer it was given.
    std::unique_ptr<RemoteHostStore> hosts;
    std::unique_ptr<ThemeModel> theme;
    std::unique_ptr<WindowModel> window;
    std::unique_ptr<QQuickView> view;
    // Found in the view's object tree and owned there; not to be used once the view is reset.
    AddHermesWizardController* wizard = nullptr;
};

TEST_F(AddHermesWizardTest, TheHostFormValidatesThenSavesTheHostItWorksOn) {
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_EQ(text("AddHermesStepLine"), "Step 1 of 4 \u00b7 Host");
    EXPECT_EQ(item("AddHermesBack"), nullptr);
    EXPECT_EQ(text("AddHermesPrimary"), "Continue");

    struct Case {
        std::string destination, port, error;
    };
    // Each case types over the one before, on the same open sheet. Text that is no whole number
    // gets the "number" error: "22x", "2 2", or "+" with no digits. A number outside 1 to 65535
    // gets the range error, so "-22" belongs there. A destination with a leading dash is refused
    // because ssh would read it as an option.
    for (const Case& c : std::vector<Case>{
             {"  ", "zz", "Destination (user@host) is required."},  // the destination first
             {"me@box", "22x", "Port must be a number."},
             {"me@box", "2 2", "Port must be a number."},
             {"me@box", "+", "Port must be a number."},
             {"me@box", "0", "Port must be between 1 and 65535."},
             {"me@box", "65536", "Port must be between 1 and 65535."},
             {"me@box", "-22", "Port must be between 1 and 65535."},
             {"-oProxyCommand=x", "", "Destination must not begin with \"-\"."},
         }) {
        type("newDestination", c.destination);
        type("newPort", c.port);
        QTest::keyClick(view.get(), Qt::Key_Return);
        // Read right after the key press, without polling: the refusal has to be on screen by the
        // time Return has been handled.
        EXPECT_EQ(text("AddHermesHostError").toStdString(), c.error) << c.destination << " " << c.port;
        EXPECT_TRUE(hosts->hosts().empty());
        EXPECT_EQ(text("AddHermesStepLine"), "Step 1 of 4 \u00b7 Host");
    }

    // A blank label stores the destination; a blank identity none; "+22" and spaces are fine.
    type("newDestination", " me@box\t");
    type("newPort", " +2222 ");
    type("newIdentity", "   ");
    QTest::keyClick(view.get(), Qt::Key_Return);
    ASSERT_TRUE(pumpUntil([&] { return text("AddHermesStepLine") == "Step 2 of 4 \u00b7 Provision"; }));
    ASSERT_EQ(hosts->hosts().size(), 1u);
    // A copy, so the id compared after going Back is the one from the first save, whatever the
    // store does in between.
    const RemoteHost saved = hosts->hosts()[0];
    EXPECT_EQ(saved.label, "me@box");
    EXPECT_EQ(saved.sshDestination, "me@box");
    EXPECT_EQ(saved.port, 2222);
    EXPECT_EQ(saved.identityFile, std::nullopt);
    EXPECT_EQ(saved.remoteSocketPath, RemoteHost::defaultRemoteSocketPath);
    EXPECT_EQ(item("AddHermesHostError"), nullptr) << "cleared by Continue";

    // Back: the host just saved stays selected, the form hides; Continue saves nothing more.
    click("AddHermesBack");
    ASSERT_TRUE(pumpUntil([&] { return text("AddHermesStepLine") == "Step 1 of 4 \u00b7 Host"; }));
    EXPECT_EQ(item("AddHermesField_newDestination"), nullptr);
    EXPECT_EQ(wizard->hostSelection().toStdString(), saved.id);
    click("AddHermesPrimary");
    ASSERT_TRUE(pumpUntil([&] { return text("AddHermesStepLine") == "Step 2 of 4 \u00b7 Provision"; }));
    EXPECT_EQ(hosts->hosts().size(), 1u);

    // Escape closes the sheet; the host stays saved.
    QTest::keyClick(view.get(), Qt::Key_Escape);
    ASSERT_TRUE(pumpUntil([&] { return !window->property("showAddHermesSheet").toBool(); }));
    // Loads from the defaults instead of asking the store object, which shows that the host was
    // written out and not just held in memory.
    EXPECT_EQ(RemoteHostsStore::load(UserDefaults::standard()).size(), 1u);
}

// Installer runs in real panes: a report while it runs succeeds, an exit without one fails, a
// garbled last report fails as such; Retry watches only its new pane. Then keys and the chat.
TEST_F(AddHermesWizardTest, TheInstallerPaneIsWatchedThroughKeysToTheChat) {
    // The two hosts differ in id and destination only, so the test can show that the discovered
    // path is saved on the chosen one and not on the other.
    RemoteHost box{"hbox", "Box", "me@box", std::nullopt, std::string(""), std::nullopt, RemoteHost::defaultRemoteSocketPath,
                   std::nullopt};
    RemoteHost other = box;
    other.id = "hother";
    other.sshDestination = "you@other";
    ASSERT_NO_FATAL_FAILURE(open({box, other}));
    auto dir = testing::makeTempDir("hermes-installer");
    std::filesystem::path script;
    // Captures `script` by reference: each assignment in the loop below changes the answer, and
    // while the path is empty the wizard is told there is no script.
    wizard->scriptPath = [&] { return script.empty() ? std::nullopt : std::optional(script); };
    // At 200 ms a look, the half second that the third script sleeps after its blank report leaves
    // time to read that report by itself.
    wizard->pollMilliseconds = 200;
    // The first host is preselected; Continue works on it and saves nothing.
    EXPECT_EQ(wizard->hostSelection(), "hbox");
    EXPECT_EQ(item("AddHermesField_newDestination"), nullptr);
    QTest::keyClick(view.get(), Qt::Key_Return);
    ASSERT_TRUE(pumpUntil([&] { return item("AddHermesProvisionStep") != nullptr; }));
    EXPECT_EQ(hosts->hosts().size(), 2u);
    EXPECT_TRUE(text("AddHermesProvisionIntro").startsWith("Runs the installer on me@box in a terminal pane"));

    // No script: the error line and a disabled button.
    EXPECT_NE(item("AddHermesNoScript"), nullptr);
    EXPECT_FALSE(item("AddHermesPrimary")->isEnabled());

    struct Run {
        std::string body;
        AddHermesWizardController::Provision outcome;
        QString message;
    };
    // The first script exits without a report and fails. The second reports a good path and then
    // "bad value!"; the last report counts, so the run is garbled even though /ok/hermes came
    // before. The third starts with a blank report, which must not end the watch, then gives a
    // path whose outer spaces are trimmed. Its `exec sleep 60` keeps the pane's process alive, so
    // success cannot depend on the exit.
    const std::vector<Run> runs = {
        {"echo \"args: $*\"; echo working\n", AddHermesWizardController::Provision::Failed,
         "The installer didn't report a working Hermes. Check the pane output."},
        {"echo HERMES_EXEC=/ok/hermes; echo 'HERMES_EXEC=bad value!'\n", AddHermesWizardController::Provision::Garbled,
         "The installer reported an unusable Hermes invocation. Check the pane output."},
        {"echo HERMES_EXEC=; sleep 0.5; echo \"  HERMES_EXEC=/opt/h/bin/hermes  \"; exec sleep 60\n",
         AddHermesWizardController::Provision::Succeeded, "Discovered Hermes: /opt/h/bin/hermes"},
    };
    // Ids are kept, not references to panes, because the tab's pane list grows with every run.
    std::vector<std::string> installerPanes;
    for (size_t i = 0; i < runs.size(); ++i) {
        // Written and assigned before the button is clicked. Later passes stay on the step, so the
        // command check below also shows that Retry asks for the script path again.
        script = writeScript(dir / ("install" + std::to_string(i) + ".sh"), runs[i].body);
        if (i == 0) {  // the script is looked for again when the step comes back
            click("AddHermesBack");
            click("AddHermesPrimary");
            ASSERT_TRUE(pumpUntil([&] { return item("AddHermesProvisionStep") != nullptr; }));
            EXPECT_EQ(item("AddHermesNoScript"), nullptr);
        }
        ASSERT_TRUE(pumpUntil([&] { return item("AddHermesPrimary") && item("AddHermesPrimary")->isEnabled(); }));
        EXPECT_EQ(text("AddHermesPrimary"), i == 0 ? "Run installer" : "Retry");
        click("AddHermesPrimary");
        // Every run opens a pane of its own, in the wizard's local tab.
        EXPECT_EQ(tab().name, "Hermes");
        ASSERT_EQ(tab().panes.size(), i + 1) << "every run opens a pane of its own";
        const AgentPane& pane = tab().panes.back();
        installerPanes.push_back(pane.id);
        EXPECT_EQ(pane.command, AddHermesWizardController::installerCommand(box, script));
        EXPECT_EQ(text("AddHermesRunning"), "Watching the installer pane for HERMES_EXEC\u2026");
        // Disabled during a run, so a second installer cannot be started beside the first.
        EXPECT_FALSE(item("AddHermesPrimary")->isEnabled());
        ASSERT_TRUE(pumpUntil([&] { return wizard->provision() != AddHermesWizardController::Provision::Running; }, std::chrono::seconds(20)))
            << (paneHost(pane.id) ? paneHost(pane.id)->readScreen(20) : "no host");
        EXPECT_EQ(wizard->provision(), runs[i].outcome) << i;
        // Success moves the sheet on to the keys step by itself, so its message is not on display
        // here; it is checked further down, after going Back.
        if (runs[i].outcome != AddHermesWizardController::Provision::Succeeded) {
            EXPECT_EQ(text("AddHermesProvisionMessage"), runs[i].message);
        }
    }
    EXPECT_TRUE(paneShows(installerPanes[0], "args: me@box")) << "the first pane stays with its output";
    EXPECT_EQ(wizard->provisionPaneID(), installerPanes.back());
    // Taken while the installer still runs; saved on the host; on to the keys step.
    ASSERT_TRUE(paneHost(installerPanes.back())->status().isRunning());
    EXPECT_EQ(hosts->host("hbox")->hermesExec, "/opt/h/bin/hermes");
    EXPECT_EQ(hosts->host("hother")->hermesExec, std::nullopt);
    ASSERT_TRUE(pumpUntil([&] { return text("AddHermesStepLine") == "Step 3 of 4 \u00b7 API keys"; }));

    // Back shows the success; through the Host step and on again, the same host keeps it, and
    // Continue leads on to the keys.
    click("AddHermesBack");
    ASSERT_TRUE(pumpUntil([&] { return item("AddHermesProvisionStep") != nullptr; }));
    EXPECT_EQ(text("AddHermesProvisionMessage"), "Discovered Hermes: /opt/h/bin/hermes");
    click("AddHermesBack");
    ASSERT_TRUE(pumpUntil([&] { return item("AddHermesHostStep") != nullptr; }));
    click("AddHermesPrimary");
    ASSERT_TRUE(pumpUntil([&] { return item("AddHermesProvisionStep") != nullptr; }));
    EXPECT_EQ(wizard->provision(), AddHermesWizardController::Provision::Succeeded);
    EXPECT_EQ(text("AddHermesPrimary"), "Continue");
    click("AddHermesPrimary");
    ASSERT_TRUE(pumpUntil([&] { return item("AddHermesKeysStep") != nullptr; }));

    // Keys: the set-up opens in a pane; the title and the hint change.
    EXPECT_EQ(text("AddHermesConfigureKeys"), "Configure keys in Hermes");
    EXPECT_EQ(item("AddHermesKeysHint"), nullptr);
    click("AddHermesConfigureKeys");
    ASSERT_TRUE(pumpUntil([&] { return text("AddHermesConfigureKeys") == "Reopen key setup"; }));
    EXPECT_NE(item("AddHermesKeysHint"), nullptr);
    ASSERT_TRUE(tab().panes.back().command);
    // The path inside the container is the one the installer reported, so this ties the saved
    // value to the command that uses it.
    EXPECT_NE(tab().panes.back().command->find("docker exec -it hermes /opt/h/bin/hermes setup"), std::string::npos)
        << *tab().panes.back().command;
    EXPECT_EQ(text("AddHermesSkipKeys"), "Skip \u2014 already configured");
    QTest::keyClick(view.get(), Qt::Key_Return);  // Continue
    ASSERT_TRUE(pumpUntil([&] { return text("AddHermesStepLine") == "Step 4 of 4 \u00b7 Connect"; }));
    EXPECT_TRUE(text("AddHermesConnectIntro").startsWith("Open an interactive Hermes chat pane on me@box."));
    const size_t before = tab().panes.size();
    click("AddHermesPrimary");
    ASSERT_TRUE(pumpUntil([&] { return !window->property("showAddHermesSheet").toBool(); }));
    ASSERT_EQ(tab().panes.size(), before + 1);
    EXPECT_NE(tab().panes.back().command->find("/opt/h/bin/hermes chat"), std::string::npos);

    // A new presentation starts afresh.
    window->setProperty("showAddHermesSheet", true);
    ASSERT_TRUE(pumpUntil([&] { return text("AddHermesStepLine") == "Step 1 of 4 \u00b7 Host"; }));
    // Still the same controller object, so opening the sheet again has to reset its state; nothing
    // is built anew to do that.
    EXPECT_EQ(wizard->provision(), AddHermesWizardController::Provision::NotStarted);
}

// Another host starts provisioning afresh; a report that scrolled away is not found.
TEST_F(AddHermesWizardTest, AnotherHostStartsAfreshAndOnlyTheLastRowsAreRead) {
    RemoteHost a{"ha", "A", "me@a", std::nullopt, std::nullopt, std::nullopt, RemoteHost::defaultRemoteSocketPath, std::nullopt};
    RemoteHost b = a;
    b.id = "hb";
    b.sshDestination = "me@b";
    ASSERT_NO_FATAL_FAILURE(open({a, b}));
    auto dir = testing::makeTempDir("hermes-scroll");
    auto script = writeScript(dir / "install.sh", "echo HERMES_EXEC=/early/hermes; i=0; while [ $i -lt 300 ]; do echo line $i; i=$((i+1)); done\n");
    wizard->scriptPath = [script] { return std::optional(script); };
    wizard->pollMilliseconds = 200;
    QTest::keyClick(view.get(), Qt::Key_Return);
    ASSERT_TRUE(pumpUntil([&] { return item("AddHermesProvisionStep") != nullptr; }));
    click("AddHermesPrimary");
    ASSERT_TRUE(pumpUntil([&] { return wizard->provision() != AddHermesWizardController::Provision::Running; }, std::chrono::seconds(20)));
    // Beyond the scrolling, this leaves a finished outcome on the first host, which must not carry
    // over to the second one below.
    EXPECT_EQ(wizard->provision(), AddHermesWizardController::Provision::Failed);

    click("AddHermesBack");
    ASSERT_TRUE(pumpUntil([&] { return item("AddHermesHost") != nullptr; }));
    click("AddHermesHost");  // the picker: the next entry
    // The picker's list has no name to poll for here, so a fixed wait gives it time to open before
    // the arrow key is sent.
    QTest::qWait(200);
    QTest::keyClick(view.get(), Qt::Key_Down);
    QTest::keyClick(view.get(), Qt::Key_Return);
    ASSERT_TRUE(pumpUntil([&] { return wizard->hostSelection() == "hb"; }));
    click("AddHermesPrimary");
    ASSERT_TRUE(pumpUntil([&] { return item("AddHermesProvisionStep") != nullptr; }));
    EXPECT_EQ(wizard->provision(), AddHermesWizardController::Provision::NotStarted);
    EXPECT_EQ(text("AddHermesPrimary"), "Run installer");
    // The space after the destination ends it, so a longer one such as me@box would not match.
    EXPECT_TRUE(text("AddHermesProvisionIntro").startsWith("Runs the installer on me@b "));
}

// The shipped installer over a real sshd, with a stand-in for Docker on the remote side.
TEST_F(AddHermesWizardTest, TheShippedInstallerProvisionsOverRealSSH) {
    testing::SSHTestServer server;
    // Where the ssh server cannot be used, the test is skipped with the reason and does not fail.
    if (!server.problem().empty()) GTEST_SKIP() << server.problem();
    // The pane's ssh uses a known-hosts file of the test's, never the user's, and asks about the
    // host's key: the user answers in the installer's pane while the wizard shows.
    auto bin = testing::makeTempDir("hermes-ssh-bin");
    // The directory is new and holds no known_hosts file, so the server's key is unknown on the
    // first connection and `ask` makes ssh prompt for it.
    testing::writeFile(bin / "config", "Host *\n  UserKnownHostsFile " + (bin / "known_hosts").string() +
                                           "\n  StrictHostKeyChecking ask\n  LogLevel ERROR\n");
    // Put first on the PATH, this script is what runs as `ssh`. It calls the real program by its
    // full path, since a plain `ssh` would find this script again and loop.
    writeScript(bin / "ssh", "exec /usr/bin/ssh -F '" + (bin / "config").string() + "' \"$@\"\n");
    const std::string path = bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    testing::setLoginPATH(path);
    // A scope guard, because a failed ASSERT returns from the test early and later tests would
    // otherwise inherit the changed PATH.
    auto restorePath = qScopeGuard([oldPath] { testing::setLoginPATH(oldPath); });
    std::filesystem::create_directories(server.home() / "bin");
    // `compose version` succeeds and leaves no trace; any other compose call records its arguments
    // and copies compose.yaml from the current folder. `exec` prints a path whatever it is asked
    // to run, and that path is what the host must end up with. Other subcommands fail, so an
    // unexpected call shows up as an error.
    writeScript(server.home() / "bin" / "docker",
                "case \"$1\" in\n"
                "  version) echo 24.0.7 ;;\n"
                "  compose) [ \"$2\" = version ] && exit 0; echo \"$@\" > \"$HOME/compose-args\"; cp compose.yaml \"$HOME/compose-seen\" ;;\n"
                "  exec) echo /usr/local/bin/hermes ;;\n"
                "  *) exit 1 ;;\n"
                "esac\n");
    RemoteHost host = server.host("sshhermes");
    // Only a remote workspace, selected: the installer, a script of this machine, never runs there.
    WorkspaceState remoteOnly;
    remoteOnly.addRemoteWorkspace("elsewhere", "/srv/app", "Elsewhere");
    ASSERT_NO_FATAL_FAILURE(open({}, remoteOnly));
    // A separate controller with its default script lookup. This test sets no scriptPath on the
    // wizard, so the sheet finds the installer the same way.
    ASSERT_TRUE(AddHermesWizardController().installerScript()) << "shipped in the resources";

    type("newLabel", "test box");
    type("newDestination", host.sshDestination);
    type("newPort", std::to_string(*host.port));
    type("newIdentity", *host.identityFile);
    QTest::keyClick(view.get(), Qt::Key_Return);
    ASSERT_TRUE(pumpUntil([&] { return item("AddHermesProvisionStep") != nullptr; }));
    ASSERT_TRUE(item("AddHermesPrimary")->isEnabled());
    // Copied before the click, because tab() refers to another tab afterwards.
    const std::string firstTab = tab().id;
    click("AddHermesPrimary");
    // The installer runs in a local tab of its own, in a local workspace on the home folder.
    ASSERT_NE(tab().id, firstTab);
    EXPECT_EQ(tab().name, "Hermes");
    ASSERT_FALSE(window->state().selectedSpace()->isRemote());
    EXPECT_EQ(window->state().selectedSpace()->path.value_or(""), paths::home().string());
    // The window works on its own copy of the state, so `remoteOnly` still names the remote
    // workspace as selected although the window has moved to the local one.
    for (const auto& t : window->state().space(remoteOnly.selectedSpaceID)->tabs) EXPECT_TRUE(t.panes.empty());
    ASSERT_EQ(tab().panes.size(), 1u);
    const std::string pane = tab().panes.back().id;
    // The bracket is left open on purpose: depending on its version, OpenSSH ends the question
    // with "(yes/no)" or "(yes/no/[fingerprint])".
    ASSERT_TRUE(pumpUntil([&] { return paneShows(pane, "(yes/no"); }, std::chrono::seconds(30)))
        << (paneHost(pane) ? paneHost(pane)->readScreen(40) : "no host");
    // Its keys are not the sheet's: a click on the pane beside the sheet, and the answer.
    QQuickItem* terminal = paneHost(pane)->terminalView();
    // A point 12 pixels in from the pane's lower left corner, turned into scene coordinates
    // because the mouse event is sent to the window. It has to lie outside the sheet, or the click
    // would not give the terminal the focus.
    QPointF corner = terminal->mapToScene(QPointF(12, terminal->height() - 12));
    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, corner.toPoint());
    for (char ch : std::string("yes")) QTest::keyClick(view.get(), ch);
    // With the focus in the terminal, Return sends the answer to ssh; in the sheet the same key
    // would press its main button.
    QTest::keyClick(view.get(), Qt::Key_Return);
    // No click leads here. The installer's report alone moves the sheet on, after the connection,
    // the upload of its work and the compose call, hence the long limit.
    ASSERT_TRUE(pumpUntil([&] { return text("AddHermesStepLine") == "Step 3 of 4 \u00b7 API keys"; }, std::chrono::seconds(60)))
        << (paneHost(pane) ? paneHost(pane)->readScreen(40) : "no host");
    ASSERT_EQ(hosts->hosts().size(), 1u);
    EXPECT_EQ(hosts->hosts()[0].label, "test box");
    EXPECT_EQ(hosts->hosts()[0].hermesExec, "/usr/local/bin/hermes");
    // An exact match: the docker script overwrites this file on each recorded call, and its
    // `compose version` branch exits before writing, so this is the last real compose call.
    EXPECT_EQ(testing::readFile(server.home() / "compose-args"), "compose -f compose.yaml up -d\n");
    // The copy was made by relative name, so it also shows that compose ran in the folder that
    // holds compose.yaml.
    EXPECT_NE(testing::readFile(server.home() / "compose-seen").find("container_name: hermes"), std::string::npos);
    EXPECT_TRUE(paneShows(pane, "==> Starting the Hermes gateway"));
}

}  // namespace
}  // namespace kestrune
