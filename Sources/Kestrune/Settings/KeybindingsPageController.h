#pragma once
#include <functional>
// The Keybinds page: the profile, the filter, the three sections of rows and the shortcut
// recorder. Every change is a new set of key bindings on the one ThemeModel, which every
// consumer of the bindings follows.
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include "Settings/KeyBindingFilter.h"
#include "Settings/KeyBindingRowsModel.h"

class QKeyEvent;
class QQuickWindow;

namespace kestrune {

class SettingsController;
class ThemeModel;

class KeybindingsPageController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the settings controller")
    Q_PROPERTY(int keyBindingProfile READ keyBindingProfile WRITE setKeyBindingProfile NOTIFY changed)
    Q_PROPERTY(int keyBindingFilter READ keyBindingFilter WRITE setKeyBindingFilter NOTIFY viewChanged)
    Q_PROPERTY(QString keyBindingSummary READ keyBindingSummary NOTIFY viewChanged)
    Q_PROPERTY(bool keyBindingsEmpty READ keyBindingsEmpty NOTIFY viewChanged)
    Q_PROPERTY(QString recordingAction READ recordingAction NOTIFY recordingChanged)
    // Why the last recorded key was not taken ("Super+T is taken by New tab…"); empty when it was.
    Q_PROPERTY(QString recordingRefusal READ recordingRefusal NOTIFY recordingChanged)
    // Why the chord last typed into a field was not taken; empty once one is.
    Q_PROPERTY(QString typedRefusal READ typedRefusal NOTIFY typedRefusalChanged)
    Q_PROPERTY(kestrune::KeyBindingRowsModel* workspaceRows READ workspaceRows CONSTANT)
    Q_PROPERTY(kestrune::KeyBindingRowsModel* tabRows READ tabRows CONSTANT)
    Q_PROPERTY(kestrune::KeyBindingRowsModel* paneRows READ paneRows CONSTANT)

public:
    KeybindingsPageController(ThemeModel& model, SettingsController& settings, QObject* parent = nullptr);

    int keyBindingProfile() const;
    void setKeyBindingProfile(int profile);
    Q_INVOKABLE QStringList keyBindingProfileTitles() const;
    Q_INVOKABLE QStringList keyBindingFilterTitles() const;
    int keyBindingFilter() const { return int(filter_); }
    void setKeyBindingFilter(int filter);
    QString keyBindingSummary() const;
    bool keyBindingsEmpty() const;
    KeyBindingRowsModel* workspaceRows() { return &workspaceRows_; }
    KeyBindingRowsModel* tabRows() { return &tabRows_; }
    KeyBindingRowsModel* paneRows() { return &paneRows_; }
    Q_INVOKABLE void setShortcutText(const QString& action, const QString& text);
    Q_INVOKABLE void clearShortcut(const QString& action);
    Q_INVOKABLE void resetKeyBindings();
    Q_INVOKABLE QString keyBindingsFileName() const;
    Q_INVOKABLE void exportKeyBindings(const QUrl& file);
    Q_INVOKABLE void importKeyBindings(const QUrl& file);

    // The recorder.
    QString recordingAction() const;
    QString recordingRefusal() const { return recordingRefusal_; }
    QString typedRefusal() const { return typedRefusal_; }
    // Chords held by something other than a key binding (the menu's keys), with the holder's
    // title; the application fills it in.
    static std::function<std::vector<std::pair<std::string, KeyBindingShortcut>>()>& heldChords();
    // Who holds the chord besides `except`: a key binding's title, a menu item's, a workspace key.
    std::optional<std::string> chordHolder(const KeyBindingShortcut& chord, KeyBindingAction except) const;
    bool isRecording() const { return recordingAction_.has_value(); }
    Q_INVOKABLE void startRecording(const QString& action);
    void record(const KeyBindingStroke& stroke);
    Q_INVOKABLE void finishRecording();
    Q_INVOKABLE void cancelRecording();
    // The recorder's look at one key press of the settings window; true: consumed.
    bool handleRecorderKey(const QKeyEvent& event);
    // Watches the window's keys for the recorder and ends a recording when the window hides.
    void attachWindow(QQuickWindow* window);

Q_SIGNALS:
    void changed();
    void viewChanged();
    void recordingChanged();
    void typedRefusalChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void setKeyBindings(KeyBindingPreferences prefs);

    ThemeModel& model_;
    SettingsController& settings_;
    KeyBindingFilter filter_ = KeyBindingFilter::all;
    std::optional<KeyBindingAction> recordingAction_;
    std::vector<KeyBindingStroke> recordedStrokes_;
    std::optional<std::string> recordingOriginalShortcut_;
    QString recordingRefusal_;
    QString typedRefusal_;
    KeyBindingRowsModel workspaceRows_{QStringLiteral("Workspace")};
    KeyBindingRowsModel tabRows_{QStringLiteral("Tabs")};
    KeyBindingRowsModel paneRows_{QStringLiteral("Panes")};
    QPointer<QQuickWindow> window_;
};

}  // namespace kestrune
