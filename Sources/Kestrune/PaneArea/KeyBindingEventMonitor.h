#pragma once
// The pane area's key bindings: every key press of its window is matched against the resolved
// shortcuts and the launch profiles' own shortcuts, chords included, before any item sees it;
// a press that completes or continues a binding is swallowed.
#include <QObject>
#include <QPointer>
#include <QWindow>
#include <functional>
#include <vector>

#include "Themes/KeyBindingPreferences.h"
#include "Themes/KeyBindingShortcut.h"
#include "Workspace/AgentLaunchProfile.h"

namespace kestrune {

class KeyBindingEventMonitor : public QObject {
public:
    struct Handlers {
        std::function<KeyBindingPreferences()> preferences;
        std::function<std::vector<AgentLaunchProfile>()> launchProfiles;
        std::function<void(KeyBindingAction)> onAction;
        std::function<void(const AgentLaunchProfile&)> onLaunchProfile;
        std::function<void(int index)> onSelectWorkspace;
    };
    enum class Outcome { passed, swallowed };

    KeyBindingEventMonitor(QWindow* window, Handlers handlers, QObject* parent = nullptr);
    ~KeyBindingEventMonitor() override;

    // Decides one stroke typed into the window.
    Outcome handle(const KeyBindingStroke& stroke);
    const std::vector<KeyBindingStroke>& pendingStrokes() const { return pending_; }
    QWindow* window() const { return window_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWindow> window_;
    Handlers handlers_;
    std::vector<KeyBindingStroke> pending_;
};

}  // namespace kestrune
