#pragma once
// The application's entry: the flag table that runs a tool or self-test mode, else the normal
// start sequence; and the process-wide objects, windows and menu.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QRect>
#include <QString>
#include <QVariantMap>

#include "Support/Result.h"
#include "Workspace/WorkspaceState.h"

class QQmlEngine;
class QQuickWindow;

namespace kestrune {

class AppDelegate;
class AppMenuModel;
class ThemeModel;
class UserDefaults;
class UpdaterController;
class WorkflowScheduler;

namespace KestruneApp {

// The first flag of the table that matches, with its values.
struct FlagMatch {
    int order = 0;  // 1-based position in the table
    std::string flag;
    std::vector<std::string> values;
    bool operator==(const FlagMatch&) const = default;
};

// A mode of a folder above the shell (the self-tests): the flag of the table it runs, and
// whether it needs the application object first.
struct BuiltInMode {
    std::string flag;
    std::function<int(const FlagMatch&)> run;
    bool needsApplication = false;
};
// What main() hands over: those modes, and the window state --open-diff-review opens.
struct BuiltIns {
    std::vector<BuiltInMode> modes;
    std::function<Result<WorkspaceState, std::string>()> diffReviewState;
};

int main(int argc, char** argv, BuiltIns builtIns = {});
// Ends the process once its event loop is over. It ends without its static destructors, so what
// the last moments stored (the settings, the panes' session records) is written first.
[[noreturn]] void endAfterLoop(int status);
std::optional<FlagMatch> matchFlag(const std::vector<std::string>& arguments);
// The text to print for -h/--help or --version among the options (before "--"), if asked.
std::optional<std::string> helpOrVersion(const std::vector<std::string>& arguments);
const std::vector<std::string>& flagTable();
// The first argument the application does not take (not a mode, its value, a window flag or one
// of Qt's own options), as a usage message.
std::optional<std::string> argumentProblem(const std::vector<std::string>& arguments);
// Where a window saved at `saved` opens again on screens with these free areas (the primary
// first): on the screen showing most of it, else centred on the primary; never larger than that
// screen's area and never partly off it.
QRect restoredFrame(const QRect& saved, const QSize& minimum, const std::vector<QRect>& screens);
// The arguments with other names of a mode replaced by the table's name.
std::vector<std::string> withModeAliases(std::vector<std::string> arguments);
// Runs a matched mode and returns its exit status.
int runMode(const FlagMatch& match);

// How many panes sit side by side: W / 460 clamped to 1...5, W the measured pane row when above
// 0, else the window width less 540 (0 when negative), else 740.
int paneColumns(double measuredRowWidth, std::optional<double> windowWidth);
// The first decimal number that parses completely (C locale, no surrounding white space).
std::optional<double> parseSeconds(const std::string& text);

AppDelegate& delegate();
// The one preferences model, read from the standard user defaults on first use.
ThemeModel& themeModel();
// The daily workflow scheduler, its fired-node memory read on first use; started at launch.
WorkflowScheduler& workflowScheduler();
UpdaterController* updater();
// The application's one QML engine: every window's views share it (and its theme).
QQmlEngine& qmlEngine();
// A window made from a QML file of the module ("Shell/SettingsWindow.qml") with its required
// properties; none (and the errors logged) when it cannot be made.
QQuickWindow* createWindow(const QString& file, const QVariantMap& properties = {});
// The first-run window, or the open one brought forward.
void openOnboarding();
// A first start opens the first-run window: nothing was ever saved, and no settings file was
// found unreadable (its user is told what was kept instead).
bool isFirstStart(const UserDefaults& defaults);
// What could not be read at start (the settings file, the saved workspaces), where each was
// kept and what starts from defaults; nothing when everything read.
std::optional<std::string> damagedFilesMessage();
// A window with a message of its own at start (files that did not read, why the app cannot run).
QQuickWindow* showStartupMessage(const std::string& heading, const std::string& message);
QQuickWindow* window();
QQuickWindow* settingsWindow();
// The main window's menu bar item, if the window has one.
QObject* mainMenu();
AppMenuModel* menuModel();

void installMenu();
void openMainWindow(std::optional<WorkspaceState> state, bool launchesProcesses);
void openSettingsWindow();

}  // namespace KestruneApp
}  // namespace kestrune
