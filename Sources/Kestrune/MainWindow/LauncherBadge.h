#pragma once
// The number of blocked agents on the application's launcher entry (the desktop's dock or task
// bar), sent as a launcher-entry update on the session bus. Desktops without such a launcher
// ignore it.
#include <QString>

namespace kestrune::LauncherBadge {

// Shows `count` on the launcher entry of the application's desktop file; 0 hides the count.
void set(int count);
// The label last set: the count in decimal, or empty.
QString label();

}  // namespace kestrune::LauncherBadge
