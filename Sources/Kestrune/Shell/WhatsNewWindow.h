#pragma once
// Shows, once after an update, the release notes of the versions new to this user; the Help
// menu's "What's New" opens it at any time. At most one such window exists.
#include <QVariantList>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Workspace/ReleaseNotes.h"

class QQuickWindow;

namespace kestrune {

class UserDefaults;

namespace WhatsNewWindow {
inline constexpr const char* lastSeenVersionKey = "Kestrune.lastSeenVersion";
// The running application's short version, or none when the build has none.
std::optional<std::string> currentVersion();
// Tests replace the running version; none restores it.
void setCurrentVersionForTesting(std::optional<std::optional<std::string>> version);
void showIfUpdated(UserDefaults& defaults);
void openForCurrentVersion();
void open(std::vector<ReleaseNote> notes);
// The notes as the window's view reads them.
QVariantList viewNotes(const std::vector<ReleaseNote>& notes);
// The open window, if any.
QQuickWindow* window();
}  // namespace WhatsNewWindow

}  // namespace kestrune
