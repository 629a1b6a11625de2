/*
 * Declares the object the page's QML binds to, with preferences as properties and per-row values
 * as invokable calls that take an id and a field name. One signal, changed, notifies for
 * everything that can vary, and refresh is its single source. Properties marked constant are read
 * once by a binding; for the row models that covers the pointer, while their content still
 * changes. The parsing helpers are static and need no controller.
 */
#pragma once
// The Agents page: the agent preferences of the preferences model, the quick-launch pins, the
// detected agents, the container executors and the launch-profile table with its filter. Rows
// are lists of ids; every value is read through here, so a row keeps its delegate while typed in.
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <string>
#include <vector>

#include "Settings/SettingsIDRowsModel.h"

namespace kestrune {

class SettingsController;
class ThemeModel;
struct ContainerExecutor;

// QML can use the type but not create it, since it needs a model and a settings controller by
// reference.
class AgentsPageController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the settings controller")
    Q_PROPERTY(int revision READ revision NOTIFY changed)
    Q_PROPERTY(bool defaultLaunchInWorktree READ defaultLaunchInWorktree WRITE setDefaultLaunchInWorktree NOTIFY changed)
    Q_PROPERTY(QString agentView READ agentView WRITE setAgentView NOTIFY changed)
    Q_PROPERTY(QString chatPermission READ chatPermission WRITE setChatPermission NOTIFY changed)
    Q_PROPERTY(bool quietAgents READ quietAgents WRITE setQuietAgents NOTIFY changed)
    Q_PROPERTY(bool automationEnabled READ automationEnabled WRITE setAutomationEnabled NOTIFY changed)
    Q_PROPERTY(bool memoryJanitorEnabled READ memoryJanitorEnabled WRITE setMemoryJanitorEnabled NOTIFY changed)
    Q_PROPERTY(QString memoryNotesFolder READ memoryNotesFolder WRITE setMemoryNotesFolder NOTIFY changed)
    Q_PROPERTY(QString detectedText READ detectedText CONSTANT)
    Q_PROPERTY(QString rulesHint READ rulesHint CONSTANT)
    Q_PROPERTY(QString executorsExplanation READ executorsExplanation CONSTANT)
    Q_PROPERTY(QString executorSecretProblem READ executorSecretProblem NOTIFY changed)
    Q_PROPERTY(kestrune::SettingsIDRowsModel* pinRows READ pinRows CONSTANT)
    Q_PROPERTY(kestrune::SettingsIDRowsModel* executorRows READ executorRows CONSTANT)
    Q_PROPERTY(kestrune::SettingsIDRowsModel* profileRows READ profileRows CONSTANT)
    Q_PROPERTY(QStringList kindNames READ kindNames CONSTANT)
    Q_PROPERTY(QStringList executorTitles READ executorTitles NOTIFY changed)
    Q_PROPERTY(QStringList executorValues READ executorValues NOTIFY changed)
public:
    // Both references are kept, so model and settings must outlive this object.
    AgentsPageController(ThemeModel& model, SettingsController& settings, QObject* parent = nullptr);
    ~AgentsPageController() override;

    // A binding that calls an invokable getter is not run again when the data behind it changes.
    // Reading this number in the same expression ties the binding to changed.
    int revision() const { return revision_; }
    bool defaultLaunchInWorktree() const;
    void setDefaultLaunchInWorktree(bool on);
    QString agentView() const;
    void setAgentView(const QString& raw);
    QString chatPermission() const;
    void setChatPermission(const QString& raw);
    bool quietAgents() const;
    void setQuietAgents(bool on);
    bool automationEnabled() const;
    void setAutomationEnabled(bool on);
    bool memoryJanitorEnabled() const;
    void setMemoryJanitorEnabled(bool on);
    QString memoryNotesFolder() const;
    void setMemoryNotesFolder(const QString& folder);

    QString detectedText() const;
    // Where detection reads the user's rules: the instance root in use.
    QString rulesHint() const;
    QString executorsExplanation() const;
    QString executorSecretProblem() const;

    // Pins.
    SettingsIDRowsModel* pinRows() { return &pinRows_; }
    Q_INVOKABLE QString profileName(const QString& id) const;
    Q_INVOKABLE bool isPinned(const QString& id) const;
    // Tells the page that this pin is the last one and cannot be taken off.
    Q_INVOKABLE bool pinLocked(const QString& id) const;
    Q_INVOKABLE void setPinned(const QString& id, bool on);

    // Executors: fields "name", "image", "dockerBin", "mounts", "env" (values masked), "creds".
    SettingsIDRowsModel* executorRows() { return &executorRows_; }
    // An unknown id or field gives empty text and no error, apart from "dockerBin", which has a
    // default.
    Q_INVOKABLE QString executorText(const QString& id, const QString& field) const;
    Q_INVOKABLE void setExecutorText(const QString& id, const QString& field, const QString& text);
    // A yes or no value, so "creds" has its own pair of calls and is not a field of executorText.
    Q_INVOKABLE bool executorCreds(const QString& id) const;
    Q_INVOKABLE void setExecutorCreds(const QString& id, bool on);
    Q_INVOKABLE void addExecutor();
    Q_INVOKABLE void removeExecutor(const QString& id);
    QStringList executorTitles() const;
    // Same length and order as executorTitles; the titles are for display and these are what a
    // profile stores.
    QStringList executorValues() const;

    // Launch profiles: fields "name", "kind", "command", "shortcut", "resume", "resumeCommand",
    // "executor"; "resumePlaceholder" and "type" read only.
    SettingsIDRowsModel* profileRows() { return &profileRows_; }
    QStringList kindNames() const;
    Q_INVOKABLE QString profileText(const QString& id, const QString& field) const;
    // A blank name is ignored without a message, and the profile keeps the one it has.
    Q_INVOKABLE void setProfileText(const QString& id, const QString& field, const QString& text);
    Q_INVOKABLE bool profileIsBuiltIn(const QString& id) const;
    Q_INVOKABLE void duplicateProfile(const QString& id);
    // Has no effect on a built-in profile.
    Q_INVOKABLE void deleteProfile(const QString& id);
    Q_INVOKABLE QString profileFileName(const QString& id) const;
    Q_INVOKABLE void exportProfile(const QString& id, const QUrl& file);
    Q_INVOKABLE void clearSearch();

    // The page header.
    Q_INVOKABLE void importLaunchProfiles(const QUrl& file);
    Q_INVOKABLE void exportLaunchProfiles(const QUrl& file);
    Q_INVOKABLE void addLaunchProfile();
    Q_INVOKABLE void resetLaunchProfiles();
    Q_INVOKABLE QString launchProfilesFileName() const;

    // The stored forms, for tests and the page alike.
    static std::vector<std::string> parseMounts(const std::string& text);
    // Pass the stored map as current, because masked values are filled in from it; with an empty
    // map every masked entry is lost.
    static std::map<std::string, std::string> parseEnvironment(const std::string& text,
                                                               const std::map<std::string, std::string>& current);
    static std::string environmentText(const std::map<std::string, std::string>& env);
    // Four bullet characters. It is a marker as well as a display text: parseEnvironment takes a
    // value equal to it as unchanged, so a real value of exactly this text cannot be entered.
    static constexpr const char* maskedValue = "\u2022\u2022\u2022\u2022";

Q_SIGNALS:
    // Emitted after every refresh, whether or not a value differs from before.
    void changed();

private:
    void refresh();
    std::vector<std::string> pinned() const;

    ThemeModel& model_;
    SettingsController& settings_;
    // The token from registering with the user defaults, handed back in the destructor to end the
    // observation.
    size_t defaultsObserver_ = 0;
    SettingsIDRowsModel pinRows_;
    SettingsIDRowsModel executorRows_;
    SettingsIDRowsModel profileRows_;
    // Only ever counts up; its value has no meaning beyond being different after each refresh.
    int revision_ = 0;
};

}  // namespace kestrune
