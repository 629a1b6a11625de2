#pragma once
// The skills tab's model: the curated and the user's skills with their switches for the selected
// workspace, writing the active skills into the project and telling the workspace's agents,
// removing user skills and importing them from a markdown file, a zip archive or a GitHub
// repository, one import at a time off the GUI thread. GUI thread.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Sidebar/RightSidebarController.h"
#include "Platform/PendingDialogs.h"
#include "Support/Result.h"
#include "Workspace/Skill.h"
#include "Workspace/UserSkillStore.h"
#include "Workspace/UserSkills.h"

namespace kestrune {

class SkillsSectionController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kestrune::RightSidebarController* sidebar READ sidebar WRITE setSidebar NOTIFY sidebarChanged)
    Q_PROPERTY(bool hasWorkspace READ hasWorkspace NOTIFY changed)
    Q_PROPERTY(QVariantList curated READ curated NOTIFY changed)
    Q_PROPERTY(QVariantList userSkills READ userSkillRows NOTIFY changed)
    Q_PROPERTY(bool curatedExpanded READ curatedExpanded WRITE setCuratedExpanded NOTIFY changed)
    Q_PROPERTY(bool changedThisSession READ changedThisSession NOTIFY changed)
    Q_PROPERTY(QString warning READ warningText NOTIFY changed)
    // Which of the workspace's agents have skill notices waiting to be told.
    Q_PROPERTY(QString heldNotice READ heldNotice NOTIFY changed)
    Q_PROPERTY(bool importing READ importing NOTIFY changed)
    Q_PROPERTY(QString importError READ importErrorText NOTIFY changed)
    // One line for each SKILL.md of the store that was left out, saying why.
    Q_PROPERTY(QStringList skipped READ skippedLines NOTIFY changed)
    Q_PROPERTY(bool showGitHubPrompt READ showGitHubPrompt WRITE setShowGitHubPrompt NOTIFY changed)
    Q_PROPERTY(kestrune::PendingConfirmation* confirmation READ confirmation CONSTANT)
public:
    using ImportWork = std::function<Result<void, std::string>()>;
    struct Services {
        // A modal file chooser; the kind is "md" or "zip"; none when cancelled. Empty: the view
        // shows its own chooser (chooseFileRequested) and answers with importChosenFile.
        std::function<std::optional<std::string>(const std::string& kind, const std::string& button)> chooseFile;
    };

    explicit SkillsSectionController(QObject* parent = nullptr);

    Services services;
    // When set, shown instead of the store's skills each time the tab appears.
    std::optional<std::vector<Skill>> mockUserSkills;

    RightSidebarController* sidebar() const { return sidebar_; }
    void setSidebar(RightSidebarController* sidebar);
    PendingConfirmation* confirmation() const { return confirmation_; }
    bool hasWorkspace() const;
    QVariantList curated() const;
    QVariantList userSkillRows() const;
    const std::vector<Skill>& userSkills() const { return userSkills_; }
    bool curatedExpanded() const { return curatedExpanded_; }
    void setCuratedExpanded(bool on);
    bool changedThisSession() const { return changedThisSession_; }
    bool importing() const { return importing_; }
    bool showGitHubPrompt() const { return showGitHubPrompt_; }
    void setShowGitHubPrompt(bool on);
    const std::optional<std::string>& warning() const { return warning_; }

    // Reads the store off the GUI thread; skillsLoaded() follows.
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void toggle(const QString& skillID, bool on);
    // Asks first; the skill leaves every workspace's active set.
    Q_INVOKABLE void remove(const QString& skillID);
    Q_INVOKABLE void importFromFile();
    Q_INVOKABLE void importFromZip();
    Q_INVOKABLE void importChosenFile(const QString& kind, const QString& path);
    Q_INVOKABLE void openGitHubPrompt();
    Q_INVOKABLE void submitGitHub(const QString& url);
    // Queued behind an import already running.
    void runImport(bool closeSheetOnSuccess, ImportWork work);

    static std::string collisionText(const std::vector<std::string>& paths);

Q_SIGNALS:
    void sidebarChanged();
    void changed();
    // An import ended (tests wait for it).
    void importFinished();
    // The store's skills were read anew.
    void skillsLoaded();
    void chooseFileRequested(const QString& kind, const QString& button);

private:
    const WorkspaceSpace* selectedSpace() const;
    void rematerialize();
    void notify(const Skill& skill, bool enabled);
    std::optional<Skill> findSkill(const std::string& id) const;
    void startNextImport();
    void reload();
    void take(UserSkillStore::Listing listing);
    QStringList skippedLines() const;
    QString warningText() const { return QString::fromStdString(warning_.value_or("")); }
    QString heldNotice() const;
    QString importErrorText() const { return QString::fromStdString(importError_.value_or("")); }

    QPointer<RightSidebarController> sidebar_;
    PendingConfirmation* confirmation_;
    std::vector<Skill> userSkills_;
    std::vector<std::string> skipped_;
    std::set<std::string> loggedSkips_;  // each told in the log once
    int loads_ = 0;                      // the latest read wins
    bool curatedExpanded_ = true;
    bool changedThisSession_ = false;
    std::optional<std::string> warning_;
    bool showGitHubPrompt_ = false;
    bool importing_ = false;
    std::optional<std::string> importError_;
    std::deque<std::pair<bool, ImportWork>> imports_;
    std::string lastSpaceID_;
};

}  // namespace kestrune
