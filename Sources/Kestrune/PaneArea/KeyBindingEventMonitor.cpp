/*
 * Watches the whole application's events but acts only on key presses sent to its own window.
 * eventFilter() turns a press into a stroke and handle() decides, keeping the strokes of an
 * unfinished chord in pending_ between calls. Workspace numbers come first, then complete
 * shortcuts, then the beginnings of longer ones. Preferences and profiles are fetched again for
 * each stroke that is not a workspace number, so edits apply at once.
 */
#include "PaneArea/KeyBindingEventMonitor.h"

#include <QCoreApplication>
#include <QKeyEvent>

#include "Platform/KeyEventStroke.h"
#include "Themes/WorkspaceNumberShortcut.h"

namespace kestrune {

namespace {
// Equal sequences count as a prefix too, but handle() has already returned on full matches when it
// asks.
bool startsWith(const std::vector<KeyBindingStroke>& strokes, const std::vector<KeyBindingStroke>& prefix) {
    if (strokes.size() < prefix.size()) return false;
    return std::equal(prefix.begin(), prefix.end(), strokes.begin());
}
}  // namespace

KeyBindingEventMonitor::KeyBindingEventMonitor(QWindow* window, Handlers handlers, QObject* parent)
    : QObject(parent), window_(window), handlers_(std::move(handlers)) {
    QCoreApplication::instance()->installEventFilter(this);
}

KeyBindingEventMonitor::~KeyBindingEventMonitor() {
    if (auto* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

bool KeyBindingEventMonitor::eventFilter(QObject* watched, QEvent* event) {
    // An application-wide filter also sees the press when it is passed on to an item inside the
    // window; comparing with the window itself handles it once.
    if (event->type() != QEvent::KeyPress || !window_ || watched != window_.data()) return false;
    auto stroke = keyBindingStroke(*static_cast<QKeyEvent*>(event));
    if (!stroke) return false;
    return handle(*stroke) == Outcome::swallowed;
}

KeyBindingEventMonitor::Outcome KeyBindingEventMonitor::handle(const KeyBindingStroke& stroke) {
    // Strokes arrive as pressed; the bindings are matched by the Linux chords they answer to.
    if (auto index = WorkspaceNumberShortcut::linuxWorkspaceIndex(stroke)) {
        pending_.clear();
        if (handlers_.onSelectWorkspace) handlers_.onSelectWorkspace(*index);
        return Outcome::swallowed;
    }
    auto actions = handlers_.preferences ? handlers_.preferences().resolvedShortcuts()
                                         : std::vector<std::pair<KeyBindingAction, KeyBindingShortcut>>{};
    for (auto& entry : actions) entry.second = entry.second.linuxChord();
    std::vector<std::pair<AgentLaunchProfile, KeyBindingShortcut>> profiles;
    if (handlers_.launchProfiles)
        for (const auto& p : handlers_.launchProfiles())
            if (p.shortcut)
                if (auto parsed = KeyBindingShortcut::parse(*p.shortcut)) profiles.emplace_back(p, parsed->linuxChord());

    // With Ctrl+K pending, Ctrl+S is looked up as the two-stroke sequence Ctrl+K, Ctrl+S.
    std::vector<KeyBindingStroke> candidate = pending_;
    candidate.push_back(stroke);
    for (const auto& [profile, shortcut] : profiles)
        if (shortcut.strokes == candidate) {
            // Profiles are tried before actions and so win when both have the same shortcut. The
            // pending strokes are cleared before the handler runs, so it finds no half-finished
            // chord.
            pending_.clear();
            if (handlers_.onLaunchProfile) handlers_.onLaunchProfile(profile);
            return Outcome::swallowed;
        }
    for (const auto& [action, shortcut] : actions)
        if (shortcut.strokes == candidate) {
            pending_.clear();
            if (handlers_.onAction) handlers_.onAction(action);
            return Outcome::swallowed;
        }
    // Reached only without a full match, so a short binding fires at once instead of waiting for a
    // longer one that begins the same way.
    for (const auto& entry : actions)
        if (startsWith(entry.second.strokes, candidate)) {
            pending_ = candidate;
            return Outcome::swallowed;
        }
    for (const auto& entry : profiles)
        if (startsWith(entry.second.strokes, candidate)) {
            pending_ = candidate;
            return Outcome::swallowed;
        }
    // A stroke that breaks a chord is swallowed with it and not tried as the start of another.
    if (!pending_.empty()) {
        pending_.clear();
        return Outcome::swallowed;
    }
    return Outcome::passed;
}

}  // namespace kestrune
