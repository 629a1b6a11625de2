/*
 * Runs the Keybinds page: filtering and searching the actions, editing shortcuts as text,
 * recording them from key presses, and importing or exporting them. The bindings live in
 * ThemeModel; an edit copies its preferences, changes the copy and hands it back, and the model's
 * changed signal leads to refresh(), which gives the three row models the new values. While
 * recording, eventFilter() passes the window's keys to handleRecorderKey() and on to record(),
 * until finishRecording() or cancelRecording() ends it.
 */
#include "Settings/KeybindingsPageController.h"

#include <QKeyEvent>
#include <QQuickWindow>

#include "DesignSystem/ThemeModel.h"
#include "Platform/KeyEventStroke.h"
#include "Settings/SettingsController.h"
#include "Themes/DesktopShortcuts.h"
#include "Themes/SettingsBackup.h"
#include "Themes/WorkspaceNumberShortcut.h"

namespace kestrune {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
QString q(std::string_view s) { return QString::fromUtf8(s.data(), int(s.size())); }

}  // namespace

KeybindingsPageController::KeybindingsPageController(ThemeModel& model, SettingsController& settings, QObject* parent)
    : QObject(parent), model_(model), settings_(settings) {
    workspaceRows_.setParent(this);
    tabRows_.setParent(this);
    paneRows_.setParent(this);
    connect(&model_, &ThemeModel::changed, this, [this](ThemeModel::Property p) {
        if (p != ThemeModel::Property::keyBindings) return;
        Q_EMIT changed();
        refresh();
    });
    connect(&settings_, &SettingsController::searchTextChanged, this, &KeybindingsPageController::refresh);
    refresh();
}

void KeybindingsPageController::attachWindow(QQuickWindow* window) {
    // Attaching the same window again would connect its visibility signal a second time.
    if (window_ == window) return;
    if (window_) window_->removeEventFilter(this);
    window_ = window;
    if (!window) return;
    window->installEventFilter(this);
    connect(window, &QWindow::visibleChanged, this, [this](bool visible) {
        // A hidden window gets no more keys, so the recording is dropped and the earlier shortcut
        // put back.
        if (!visible && isRecording()) cancelRecording();
    });
}

bool KeybindingsPageController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && isRecording()) {
        if (event->type() == QEvent::ShortcutOverride) {
            // Taken by the recorder, so no shortcut of the window fires on it.
            auto* key = static_cast<QKeyEvent*>(event);
            // Qt sends ShortcutOverride ahead of the key press. Accepting it asks for the key as
            // an ordinary press, which the branch below records; recording here too would count
            // one press twice. A key that makes no stroke passes on.
            if (key->key() == Qt::Key_Escape || keyBindingStroke(*key)) {
                event->accept();
                return true;
            }
        } else if (event->type() == QEvent::KeyPress) {
            if (handleRecorderKey(*static_cast<QKeyEvent*>(event))) return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

bool KeybindingsPageController::handleRecorderKey(const QKeyEvent& event) {
    if (!isRecording()) return false;
    // Tested before the key is read as a stroke, so Escape ends the recording and cannot itself be
    // recorded.
    if (event.key() == Qt::Key_Escape) {
        cancelRecording();
        return true;
    }
    auto stroke = keyBindingStroke(event);
    if (!stroke) return false;
    record(*stroke);
    return true;
}

QString KeybindingsPageController::keyBindingsFileName() const {
    return q(std::string(SettingsBackup::keyBindingsFileName));
}

// This returns the enum's value while the setter takes a position in allKeyBindingProfiles(), so
// the two agree only if that list follows the enum's order.
int KeybindingsPageController::keyBindingProfile() const { return int(model_.keyBindings().profile); }

void KeybindingsPageController::setKeyBindingProfile(int profile) {
    if (profile < 0 || size_t(profile) >= allKeyBindingProfiles().size()) return;
    KeyBindingPreferences prefs = model_.keyBindings();
    prefs.profile = allKeyBindingProfiles()[size_t(profile)];
    setKeyBindings(std::move(prefs));
}

QStringList KeybindingsPageController::keyBindingProfileTitles() const {
    QStringList out;
    for (auto p : allKeyBindingProfiles()) out << q(title(p));
    return out;
}

QStringList KeybindingsPageController::keyBindingFilterTitles() const {
    QStringList out;
    for (auto f : allKeyBindingFilters()) out << q(title(f));
    return out;
}

void KeybindingsPageController::setKeyBindingFilter(int filter) {
    // The range is tested before the number is used as an index; choosing the current filter again
    // does nothing.
    if (filter < 0 || size_t(filter) >= allKeyBindingFilters().size() || filter == int(filter_)) return;
    filter_ = allKeyBindingFilters()[size_t(filter)];
    refresh();
}

QString KeybindingsPageController::keyBindingSummary() const {
    const std::string whole = summary(filter_, model_.keyBindings());
    // Under a search, the count is of the rows it leaves out of the filter's: "4 of 29 actions".
    if (settings_.searchText().trimmed().isEmpty()) return q(whole);
    // With 2, 1 and 1 rows left in the three groups, shown is 4.
    const int shown = workspaceRows_.count() + tabRows_.count() + paneRows_.count();
    return q(std::to_string(shown) + " of " + whole);
}

bool KeybindingsPageController::keyBindingsEmpty() const {
    return workspaceRows_.count() + tabRows_.count() + paneRows_.count() == 0;
}

void KeybindingsPageController::refresh() {
    const auto& prefs = model_.keyBindings();
    // The "all" filter is the case where both flags are false. Every row model gets the whole list
    // and picks out its own group.
    auto actions = prefs.actions(settings_.searchText().toStdString(), filter_ == KeyBindingFilter::modified,
                                 filter_ == KeyBindingFilter::conflicts);
    for (auto* rows : {&workspaceRows_, &tabRows_, &paneRows_})
        rows->update(actions, prefs, recordingAction_, recordedStrokes_);
    // Emitted after the rows are updated, because keyBindingSummary() and keyBindingsEmpty() read
    // the rows' counts.
    Q_EMIT viewChanged();
}

void KeybindingsPageController::setKeyBindings(KeyBindingPreferences prefs) { model_.setKeyBindings(std::move(prefs)); }

void KeybindingsPageController::setShortcutText(const QString& action, const QString& text) {
    auto a = keyBindingActionFromRaw(action.toStdString());
    if (!a) return;
    // Stored in the canonical names ("super+t" as "cmd+t"), which every reader of the file knows.
    const std::string canonical = linuxShortcutText(text.toStdString(), true);
    // A typed chord a desktop takes first and that would answer at another chord here (Super+T
    // at Ctrl+Shift+T) is refused as a pressed one is; one kept as typed is stored, and its row
    // says whose it is.
    if (auto typed = KeyBindingShortcut::parse(canonical))
        for (const auto& stroke : typed->strokes)
            if (auto desktop = DesktopShortcuts::holder(stroke); desktop && !(stroke.linuxChord() == stroke)) {
                // On refusal nothing is stored, the action keeps its shortcut, and the message
                // stays until a later text gets past this check.
                typedRefusal_ = platformKeyText(KeyBindingShortcut{{stroke}}) + " is taken by the desktop (" +
                                q(desktop->desktop) + ": " + q(desktop->action) + QStringLiteral(") — type another key");
                Q_EMIT typedRefusalChanged();
                return;
            }
    if (!typedRefusal_.isEmpty()) {
        typedRefusal_.clear();
        Q_EMIT typedRefusalChanged();
    }
    // Text that does not parse also arrives here, since the desktop check covers only text that
    // does.
    KeyBindingPreferences prefs = model_.keyBindings();
    prefs.setShortcut(canonical, *a);
    setKeyBindings(std::move(prefs));
}

void KeybindingsPageController::clearShortcut(const QString& action) {
    auto a = keyBindingActionFromRaw(action.toStdString());
    if (!a) return;
    KeyBindingPreferences prefs = model_.keyBindings();
    // Without an entry the row's source goes back from "Custom" to the title of the profile.
    prefs.customShortcuts.erase(*a);
    setKeyBindings(std::move(prefs));
}

// Fresh preferences replace everything, so the chosen profile is reset along with the custom
// shortcuts.
void KeybindingsPageController::resetKeyBindings() { setKeyBindings(KeyBindingPreferences{}); }

void KeybindingsPageController::exportKeyBindings(const QUrl& file) {
    if (file.isEmpty()) return;
    KeyBindingExport exported = model_.exportKeyBindings();
    if (auto error = SettingsController::writeFile(file, exported.data)) settings_.showAlert("Keybindings failed", *error);
}

void KeybindingsPageController::importKeyBindings(const QUrl& file) {
    if (file.isEmpty()) return;
    // A file that cannot be read and one whose content is refused raise the same alert title, each
    // with its own message.
    settings_.readPicked(file, [this](Result<std::string, std::string> data) {
        if (!data) return settings_.showAlert("Keybindings failed", data.error());
        auto imported = model_.importKeyBindings(*data);
        if (!imported) settings_.showAlert("Keybindings failed", imported.error().message());
    });
}

QString KeybindingsPageController::recordingAction() const {
    return recordingAction_ ? q(rawValue(*recordingAction_)) : QString();
}

void KeybindingsPageController::startRecording(const QString& action) {
    auto a = keyBindingActionFromRaw(action.toStdString());
    if (!a) return;
    recordingAction_ = *a;
    // Cleared before refresh(), so strokes left from an earlier recording do not appear in this
    // action's row.
    recordedStrokes_.clear();
    recordingRefusal_.clear();
    const auto& custom = model_.keyBindings().customShortcuts;
    auto it = custom.find(*a);
    // No value means the action had no entry, which differs from an entry with empty text:
    // cancelling erases the entry in the first case and writes the empty text back in the second.
    recordingOriginalShortcut_ = it == custom.end() ? std::nullopt : std::optional<std::string>(it->second);
    refresh();
    Q_EMIT recordingChanged();
}

// Returns a reference to one function shared by all controllers, so code elsewhere can assign it.
// It is empty until then, and chordHolder() tests for that before calling it.
std::function<std::vector<std::pair<std::string, KeyBindingShortcut>>()>& KeybindingsPageController::heldChords() {
    static std::function<std::vector<std::pair<std::string, KeyBindingShortcut>>()> chords;
    return chords;
}

std::optional<std::string> KeybindingsPageController::chordHolder(const KeyBindingShortcut& chord,
                                                                  KeyBindingAction except) const {
    // The chord is as pressed; the bindings hold the Linux chords their texts answer to.
    if (chord.strokes.size() == 1)
        if (auto index = WorkspaceNumberShortcut::linuxWorkspaceIndex(chord.strokes.front()))
            return "Select workspace " + std::to_string(*index + 1);
    // The action being recorded is left out, so pressing its present shortcut again is not
    // refused.
    for (const auto& [action, shortcut] : model_.keyBindings().resolvedShortcuts())
        if (action != except && shortcut.linuxChord() == chord) return std::string(title(action));
    if (heldChords())
        for (const auto& [holder, shortcut] : heldChords()()) {
            // The menu's name for the same command.
            if (except == KeyBindingAction::focusNextBlocked && holder == "Jump to Blocked Agent") continue;
            if (shortcut == chord) return holder;
        }
    return std::nullopt;
}

void KeybindingsPageController::record(const KeyBindingStroke& stroke) {
    if (!recordingAction_) return;
    // A chord a desktop takes first would never arrive there, so it cannot be recorded.
    if (auto desktop = DesktopShortcuts::holder(stroke)) {
        recordingRefusal_ = platformKeyText(KeyBindingShortcut{{stroke}}) + " is taken by the desktop (" +
                            q(desktop->desktop) + ": " + q(desktop->action) +
                            QStringLiteral(") — press another key, or Cancel");
        Q_EMIT recordingChanged();
        return;
    }
    // Built on a copy, so a refused stroke leaves those already accepted as they were.
    std::vector<KeyBindingStroke> candidate = recordedStrokes_;
    // A shortcut has at most two strokes and the newest are kept: with A and B recorded, pressing
    // C gives B and C.
    candidate.push_back(stroke);
    while (candidate.size() > 2) candidate.erase(candidate.begin());
    // A chord another action holds would do one of the two things only: it is not taken.
    if (auto holder = chordHolder(KeyBindingShortcut{candidate}, *recordingAction_)) {
        // The recording stays open after a refusal, so the next key press is tried afresh.
        recordingRefusal_ = platformKeyText(KeyBindingShortcut{candidate}) + " is taken by " + q(*holder) +
                            QStringLiteral(" — press another key, or Cancel");
        Q_EMIT recordingChanged();
        return;
    }
    recordingRefusal_.clear();
    // Set before the preferences are stored, because the model's changed signal runs refresh(),
    // which passes these strokes to the rows.
    recordedStrokes_ = std::move(candidate);
    KeyBindingPreferences prefs = model_.keyBindings();
    // Each accepted stroke is stored at once. finishRecording() therefore has nothing left to
    // save, and cancelRecording() has to undo what was written.
    prefs.setShortcut(KeyBindingShortcut{recordedStrokes_}.text(), *recordingAction_);
    setKeyBindings(std::move(prefs));
}

void KeybindingsPageController::finishRecording() {
    recordingAction_.reset();
    recordingRefusal_.clear();
    recordedStrokes_.clear();
    recordingOriginalShortcut_.reset();
    // Runs once the recording state is cleared, so the rows stop showing themselves as recording.
    refresh();
    Q_EMIT recordingChanged();
}

void KeybindingsPageController::cancelRecording() {
    if (recordingAction_) {
        KeyBindingPreferences prefs = model_.keyBindings();
        // Written straight into the map, not through setShortcut(), so the earlier text comes back
        // exactly as it was.
        if (recordingOriginalShortcut_) prefs.customShortcuts[*recordingAction_] = *recordingOriginalShortcut_;
        else prefs.customShortcuts.erase(*recordingAction_);
        setKeyBindings(std::move(prefs));
    }
    // Comes last, because it clears the action and the original text that the restore above reads.
    finishRecording();
}

}  // namespace kestrune
