#pragma once
// The launch palette's state and operations: the task, the selected row, the profiles picked for a
// comparison and the model chosen per row, turned into a TaskLaunchRequest or a
// ComparisonLaunchRequest for its owner. The palette never closes itself: it reports, and the
// owner hides it. A new controller is made for every showing, so nothing here is kept.
#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Agents/AgentSessions.h"
#include "Agents/LaunchPalette.h"
#include "Workspace/LaunchRequests.h"
#include "Workspace/AgentLaunchProfile.h"

class QQuickItem;

namespace kestrune {

class LaunchPaletteController;
class PaletteKeyMonitor;

// The selectable rows (agents in order, the shell last) as the view draws them. A change of
// selection, hover, pick or model touches only the rows it concerns.
class LaunchPaletteRowModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("rows of a palette")
public:
    enum Role {
        ProfileIDRole = Qt::UserRole + 1,
        NameRole,          // the profile's name, "plain shell here" for the shell
        KindRole,          // the pane kind's wire name
        IsShellRole,
        SelectedRole,
        HoveredRole,
        PickedRole,
        ModelLabelRole,    // empty when the row has no model chosen
        HasModelRole,
        SupportsModelRole,
        ModelOptionsRole,  // the preset labels, in order
        ToggleLabelRole,   // "Add <name> to comparison" / "Remove <name> from comparison"
        ModelMenuLabelRole,  // "Model for <name>"
        ShownRole,         // false while the typed text names other rows and not this one
    };
    explicit LaunchPaletteRowModel(LaunchPaletteController& owner);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    void rowsChanged(std::initializer_list<int> rows);
    void rowChanged(int row);

private:
    LaunchPaletteController& owner_;
};

class LaunchPaletteController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the window for each showing of the palette")
    Q_PROPERTY(QString task READ taskText WRITE setTaskText NOTIFY taskChanged)
    // While the typed text names rows, only those are shown and it is no task.
    Q_PROPERTY(bool searching READ searching NOTIFY searchChanged)
    Q_PROPERTY(bool orchestrateShown READ orchestrateShown NOTIFY searchChanged)
    Q_PROPERTY(bool addHermesShown READ addHermesShown NOTIFY searchChanged)
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY selectedIndexChanged)
    Q_PROPERTY(int hoveredIndex READ hoveredIndexOrNone NOTIFY hoveredIndexChanged)
    Q_PROPERTY(QString footerHint READ footerHintText NOTIFY comparedChanged)
    Q_PROPERTY(QString selectedRowHint READ selectedRowHint CONSTANT)
    Q_PROPERTY(bool defaultInWorktree READ defaultInWorktree CONSTANT)
    Q_PROPERTY(bool showsOrchestrate READ showsOrchestrate CONSTANT)
    Q_PROPERTY(bool showsAddHermes READ showsAddHermes CONSTANT)
    Q_PROPERTY(QStringList recentTitles READ recentTitles CONSTANT)
    // Where the selection stands on the action and recent rows, after the profile rows; -1 when
    // the row is not shown.
    Q_PROPERTY(int orchestrateIndex READ orchestrateIndex CONSTANT)
    Q_PROPERTY(int addHermesIndex READ addHermesIndex CONSTANT)
    Q_PROPERTY(int firstRecentIndex READ firstRecentIndex CONSTANT)
    Q_PROPERTY(QAbstractListModel* rows READ rows CONSTANT)
    Q_PROPERTY(bool fieldFocused READ fieldFocused WRITE setFieldFocused NOTIFY fieldFocusedChanged)
    Q_PROPERTY(bool customModelOpen READ customModelOpen NOTIFY customModelChanged)
    Q_PROPERTY(QString customModelText READ customModelQText WRITE setCustomModelQText NOTIFY customModelChanged)

public:
    struct Inputs {
        std::vector<AgentLaunchProfile> profiles;
        std::vector<AgentSessionRecord> recents;  // newest first
        std::optional<std::string> prefill;
        bool defaultInWorktree = false;
        std::function<void(const TaskLaunchRequest&)> onLaunch;
        std::function<void(const ComparisonLaunchRequest&)> onCompare;  // absent: ignored
        std::function<void()> onCancel;
        std::function<void()> onAddHermes;    // present: the "Add Hermes agent…" row is shown
        // Present: the "Orchestrate…" row is shown. Given the typed task as the goal.
        std::function<void(const std::string& goal)> onOrchestrate;
        // Whether a profile's program is there to run; absent: every one is. The first row that
        // is comes preselected.
        std::function<bool(const AgentLaunchProfile&)> isInstalled;
    };

    explicit LaunchPaletteController(Inputs inputs, QObject* parent = nullptr);
    ~LaunchPaletteController() override;

    // Derived lists: the rows the selection moves over, and the picked ones in row order.
    const std::vector<AgentLaunchProfile>& selectable() const { return selectable_; }
    std::vector<AgentLaunchProfile> comparedProfiles() const;
    const std::vector<LaunchPaletteRecent>& recents() const { return rows_.recents; }

    const std::string& task() const { return task_; }
    void setTask(std::string task);
    // Text typed into the field: when it names rows (an agent, a profile, the shell, an action)
    // the rows narrow to those and the best one is selected; otherwise it is the task.
    void type(std::string text);
    bool searching() const { return searching_; }
    bool isShown(int index) const;
    bool orchestrateShown() const { return showsOrchestrate() && (!searching_ || orchestrateMatches_); }
    bool addHermesShown() const { return showsAddHermes() && (!searching_ || addHermesMatches_); }
    int selectedIndex() const { return selectedIndex_; }
    std::optional<int> hoveredIndex() const { return hoveredIndex_; }
    const std::map<std::string, std::string>& rowModels() const { return rowModels_; }
    const std::optional<std::string>& customModelTarget() const { return customModelTarget_; }
    bool isPicked(const std::string& profileID) const { return comparedProfileIDs_.count(profileID) > 0; }

    std::string footerHint() const;
    static std::string modelLabel(AgentPane::Kind kind, const std::string& token);

    // Over every row: the profiles, then the action rows, then the recent sessions.
    Q_INVOKABLE void move(int step);
    Q_INVOKABLE void launch(bool inWorktree);
    Q_INVOKABLE void launchDefault() { launch(inputs_.defaultInWorktree); }
    Q_INVOKABLE void launchOther() { launch(!inputs_.defaultInWorktree); }
    Q_INVOKABLE void toggleCompareSelection();
    Q_INVOKABLE void toggleCompareAt(int index);
    void toggleCompare(const AgentLaunchProfile& profile);
    Q_INVOKABLE void launchCompare();
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void orchestrate();
    Q_INVOKABLE void addHermes();
    // A click on a row selects it and launches it.
    Q_INVOKABLE void clickRow(int index);
    Q_INVOKABLE void hoverEntered(int index);
    Q_INVOKABLE void hoverLeft(int index);
    // The model menu: option `option` of the row's presets.
    Q_INVOKABLE void chooseModel(int index, int option);
    Q_INVOKABLE void openCustomModel(int index);
    // The selected row's model menu, from its key; the view opens it.
    Q_INVOKABLE void requestModelMenu();
    // While a menu of the palette is open it has the keys.
    Q_INVOKABLE void setMenuOpen(bool open);
    Q_INVOKABLE void useCustomModel();
    Q_INVOKABLE void dismissCustomModel();
    Q_INVOKABLE void pickRecent(int index);
    // The palette's keys for as long as the controller lives, in the window `anchor` is shown in.
    Q_INVOKABLE void attachKeyMonitor(QQuickItem* anchor);
    // The symbol of a pane kind given by its wire name.
    Q_INVOKABLE QString kindSymbol(const QString& kind) const;

    QString taskText() const { return QString::fromStdString(task_); }
    void setTaskText(const QString& text) { type(text.toStdString()); }
    int hoveredIndexOrNone() const { return hoveredIndex_.value_or(-1); }
    QString footerHintText() const { return QString::fromStdString(footerHint()); }
    QString selectedRowHint() const;
    bool defaultInWorktree() const { return inputs_.defaultInWorktree; }
    bool showsOrchestrate() const { return bool(inputs_.onOrchestrate); }
    bool showsAddHermes() const { return bool(inputs_.onAddHermes); }
    QStringList recentTitles() const;
    int orchestrateIndex() const;
    int addHermesIndex() const;
    int firstRecentIndex() const;
    QAbstractListModel* rows() { return rowModel_.get(); }
    bool fieldFocused() const { return fieldFocused_; }
    void setFieldFocused(bool focused);
    bool customModelOpen() const { return customModelTarget_.has_value(); }
    QString customModelQText() const { return QString::fromStdString(customModelText_); }
    void setCustomModelQText(const QString& text);

Q_SIGNALS:
    void taskChanged();
    void selectedIndexChanged();
    // The arrows moved the selection (after selectedIndexChanged).
    void selectionMoved();
    void hoveredIndexChanged();
    void comparedChanged();
    void fieldFocusedChanged();
    void customModelChanged();
    void modelMenuRequested(int index);
    void searchChanged();

private:
    friend class LaunchPaletteRowModel;
    int indexOf(const std::string& profileID) const;
    void setSelectedIndex(int index);
    void setHoveredIndex(std::optional<int> index);
    int recentCount() const;
    int rowCount() const { return firstRecentIndex_ + recentCount(); }
    // The rows the selection moves over now, in order.
    std::vector<int> shownRows() const;
    void updateSearch();
    void endSearch();
    // The task a launch carries: none while the text is a search.
    std::string launchTask() const;

    Inputs inputs_;
    LaunchPaletteRows rows_;
    std::vector<AgentLaunchProfile> selectable_;
    std::string task_;
    int selectedIndex_ = 0;
    // The row preselected at the start, where the selection goes back after a recent is picked.
    int initialIndex_ = 0;
    // The row the user chose (at the start, with the arrows or a click), where the selection goes
    // back when the typed text stops naming rows.
    int chosenIndex_ = 0;
    bool searching_ = false;
    std::vector<bool> profileMatches_;
    bool orchestrateMatches_ = false;
    bool addHermesMatches_ = false;
    int firstRecentIndex_ = 0;
    std::set<std::string> comparedProfileIDs_;
    std::optional<int> hoveredIndex_;
    std::map<std::string, std::string> rowModels_;
    std::optional<std::string> customModelTarget_;
    std::string customModelText_;
    bool menuOpen_ = false;
    bool fieldFocused_ = false;
    std::unique_ptr<LaunchPaletteRowModel> rowModel_;
    std::unique_ptr<PaletteKeyMonitor> keyMonitor_;
};

}  // namespace kestrune
