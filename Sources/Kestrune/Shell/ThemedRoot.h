#pragma once
// The roots of the main and settings windows: each carries the preferences model's current
// theme for its whole tree, a palette matching the appearance in use, and the accent as tint,
// and re-applies them whenever the model publishes a change.
#include <QPointer>
#include <QWidget>
#include <optional>

#include "Workspace/WorkspaceState.h"

class QPalette;

namespace kestrune {

class ForgeService;
class ThemeModel;
struct KestruneTheme;

// A widget palette made from a theme: window and text colours, the accent as highlight.
QPalette themePalette(const KestruneTheme& theme);

class ThemedRoot : public QWidget {
    Q_OBJECT
public:
    explicit ThemedRoot(ThemeModel& model, QWidget* parent = nullptr);

    ThemeModel& model() const { return *model_; }
    // The view inside the root; replaces (and deletes) an earlier one.
    void setContent(QWidget* content);
    QWidget* content() const { return content_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void apply();
    ThemeModel* model_;
    QPointer<QWidget> content_;
};

// The main window's root: the window model to start with and what its panes may do.
class ThemedRootView : public ThemedRoot {
    Q_OBJECT
public:
    ThemedRootView(ThemeModel& model, std::optional<WorkspaceState> state, bool launchesProcesses,
                   bool persistsState, QWidget* parent = nullptr);

    const std::optional<WorkspaceState>& state() const { return state_; }
    bool launchesProcesses() const { return launchesProcesses_; }
    bool persistsState() const { return persistsState_; }
    // Forge access for the window: the preferences model's accounts, requests limited to 20 s.
    ForgeService& forgeService() const { return *forgeService_; }

private:
    std::optional<WorkspaceState> state_;
    bool launchesProcesses_;
    bool persistsState_;
    ForgeService* forgeService_;
};

// The settings window's root.
class ThemedSettingsRoot : public ThemedRoot {
    Q_OBJECT
public:
    explicit ThemedSettingsRoot(ThemeModel& model, QWidget* parent = nullptr);
};

}  // namespace kestrune
