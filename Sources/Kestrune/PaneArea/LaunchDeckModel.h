#pragma once
// What the launch deck of an empty tab offers: a chip per launch profile (agents first, the
// shell last) and the folder's recent sessions with a title. Both are keyed lists with a role
// per field, refreshed by the pane area while the deck shows. GUI thread.
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <vector>

#include "Platform/KeyedListModel.h"
#include "Themes/KeyBindingPreferences.h"
#include "Workspace/AgentLaunchProfile.h"

namespace kestrune {

struct LaunchChip {
    QString profileID, label, symbol, help, kind;
    bool operator==(const LaunchChip&) const = default;
};

struct RecentLaunch {
    QString sessionID, title, when, help;
    QString line;  // the title on one line, as the deck shows it
    bool operator==(const RecentLaunch&) const = default;
};

class LaunchChipsModel : public KeyedListModel {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role { ProfileIDRole = Qt::UserRole + 1, LabelRole, SymbolRole, HelpRole, KindRole };
    using KeyedListModel::KeyedListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return int(rows_.size()); }
    const std::vector<LaunchChip>& rows() const { return rows_; }
    void setRows(std::vector<LaunchChip> rows);

Q_SIGNALS:
    void countChanged();

private:
    std::vector<LaunchChip> rows_;
};

class RecentLaunchesModel : public KeyedListModel {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role { SessionIDRole = Qt::UserRole + 1, TitleRole, WhenRole, HelpRole, LineRole };
    using KeyedListModel::KeyedListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return int(rows_.size()); }
    const std::vector<RecentLaunch>& rows() const { return rows_; }
    void setRows(std::vector<RecentLaunch> rows);

Q_SIGNALS:
    void countChanged();

private:
    std::vector<RecentLaunch> rows_;
};

class LaunchDeckModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the launch deck belongs to its pane area")
    Q_PROPERTY(kestrune::LaunchChipsModel* chips READ chips CONSTANT)
    Q_PROPERTY(kestrune::RecentLaunchesModel* recents READ recents CONSTANT)
    // The workspace's name when it has no project folder (a sample one), else empty.
    Q_PROPERTY(QString folderlessName READ folderlessName NOTIFY folderlessNameChanged)
public:
    explicit LaunchDeckModel(QObject* parent = nullptr);
    QString folderlessName() const { return folderlessName_; }
    void setFolderlessName(const QString& name);

    LaunchChipsModel* chips() { return &chips_; }
    RecentLaunchesModel* recents() { return &recents_; }

    // The chips of the profiles: the memory janitor never shows, the first terminal profile is
    // the last chip, "shell".
    static std::vector<LaunchChip> chipsFor(const std::vector<AgentLaunchProfile>& profiles,
                                            const KeyBindingPreferences& keys);
    // The tooltip of a chip: what it starts and its shortcut.
    static std::string launchHelp(const AgentLaunchProfile& profile, const KeyBindingPreferences& keys);
    // A title as one line: every run of white space, line breaks included, becomes one space.
    static std::string oneLine(const std::string& text);
    // Up to six recent sessions of the folder that have a title.
    static std::vector<RecentLaunch> recentsFor(const std::string& folder);

    void refresh(const std::vector<AgentLaunchProfile>& profiles, const KeyBindingPreferences& keys,
                 const std::string& folder);

Q_SIGNALS:
    void folderlessNameChanged();

private:
    LaunchChipsModel chips_;
    RecentLaunchesModel recents_;
    QString folderlessName_;
};

}  // namespace kestrune
