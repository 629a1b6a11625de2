#pragma once
// Shows, once after an update, the release notes of the versions new to this user; the Help
// menu's "What's New" opens it at any time. At most one such window exists.
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Workspace/ReleaseNotes.h"

namespace kestrune {

class UserDefaults;

class WhatsNewView : public QWidget {
    Q_OBJECT
public:
    WhatsNewView(std::vector<ReleaseNote> notes, std::function<void()> onClose, QWidget* parent = nullptr);
    const std::vector<ReleaseNote>& notes() const { return notes_; }

private:
    std::vector<ReleaseNote> notes_;
};

namespace WhatsNewWindow {
inline constexpr const char* lastSeenVersionKey = "Kestrune.lastSeenVersion";
// The running application's short version, or none when the build has none.
std::optional<std::string> currentVersion();
// Tests replace the running version; none restores it.
void setCurrentVersionForTesting(std::optional<std::optional<std::string>> version);
void showIfUpdated(UserDefaults& defaults);
void openForCurrentVersion();
void open(std::vector<ReleaseNote> notes);
// The open window, if any.
QWidget* window();
}  // namespace WhatsNewWindow

}  // namespace kestrune
