/*
 * Two routes lead to one window: the check after an update compares the version saved in the user
 * defaults with the running one, while the on-demand route ignores the saved value and leaves it
 * unchanged. Both collect release notes and hand them to open, which turns them into variant maps
 * for the QML view. The window is remembered in a file-wide pointer, so a second request finds the
 * first one's window.
 */
#include "Shell/WhatsNewWindow.h"

#include <QGuiApplication>
#include <QPointer>
#include <QQuickWindow>
#include <QScreen>
#include <QVariantMap>

#include "Shell/KestruneApp.h"
#include "Support/UserDefaults.h"
#include "KestruneVersion.h"
#include "Platform/WindowPlacement.h"

namespace kestrune {

namespace {
// Becomes null by itself once the window is deleted, which lets the next open build a new one.
QPointer<QQuickWindow> openWindow;
// The outer optional says whether an override is in force, the inner one what it reports, so a
// test can also imitate a build without a version.
std::optional<std::optional<std::string>> versionOverride;
}  // namespace

namespace WhatsNewWindow {

std::optional<std::string> currentVersion() {
    if (versionOverride) return *versionOverride;
#ifdef KESTRUNE_VERSION
    return std::string(KESTRUNE_VERSION);
#else
    return std::nullopt;
#endif
}

void setCurrentVersionForTesting(std::optional<std::optional<std::string>> version) { versionOverride = version; }

QQuickWindow* window() { return openWindow.data(); }

QVariantList viewNotes(const std::vector<ReleaseNote>& notes) {
    QVariantList out;
    for (const auto& note : notes) {
        QVariantList highlights;
        for (const auto& h : note.highlights)
            highlights.append(QVariantMap{{"symbol", QString::fromStdString(h.symbol)},
                                          {"title", QString::fromStdString(h.title)},
                                          {"detail", QString::fromStdString(h.detail)}});
        out.append(QVariantMap{{"version", QString::fromStdString(note.version)}, {"highlights", highlights}});
    }
    return out;
}

void open(std::vector<ReleaseNote> notes) {
    // An existing window is only brought forward: the notes passed in are dropped and it keeps its
    // own.
    if (openWindow) {
        openWindow->show();
        openWindow->raise();
        openWindow->requestActivate();
        return;
    }
    // The subtitle names the running build, whichever notes are shown.
    const QString version = QString::fromStdString(currentVersion().value_or(notes.empty() ? "" : notes.front().version));
    auto* w = KestruneApp::createWindow("Shell/WhatsNewWindow.qml", {{"notes", viewNotes(notes)}, {"version", version}});
    if (!w) return;
    // A later open builds a new window with new notes.
    QObject::connect(w, &QWindow::visibleChanged, w, [w](bool visible) {
        // Deletion waits for the event loop because the window is still emitting this signal.
        if (!visible) w->deleteLater();
    });
    platform::centreOnScreen(*w);
    openWindow = w;
    w->show();
    w->raise();
    w->requestActivate();
}

void showIfUpdated(UserDefaults& defaults) {
    auto current = currentVersion();
    if (!current) return;
    auto lastSeen = defaults.string(lastSeenVersionKey);
    // With no saved version, as on a first run, nothing opens and the version is only recorded.
    // Any difference counts, a lower number included.
    if (lastSeen && *lastSeen != *current) {
        auto notes = ReleaseNotes::notesBetween(lastSeen, *current);
        if (!notes.empty()) open(std::move(notes));
    }
    // Saved even when there were no notes: after 1.2 to 1.3, the next start compares 1.3 with 1.3
    // and stays quiet.
    defaults.set(lastSeenVersionKey, *current);
}

void openForCurrentVersion() {
    if (auto current = currentVersion()) {
        auto notes = ReleaseNotes::notesBetween(std::nullopt, *current);
        if (!notes.empty()) {
            open(std::move(notes));
            return;
        }
    }
    // Reached when the build has no version or no notes were found for it; an empty list still
    // opens the window.
    const auto& all = ReleaseNotes::all();
    open(all.empty() ? std::vector<ReleaseNote>{} : std::vector<ReleaseNote>{all.front()});
}

}  // namespace WhatsNewWindow
}  // namespace kestrune
