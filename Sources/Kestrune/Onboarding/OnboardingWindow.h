#pragma once
// The first-run window: at most one at a time, with the install terminal and the on-device voice
// set-up that live exactly as long as it. Closing it by any means marks onboarding complete.
#include <QVariantMap>
#include <functional>

class QQuickWindow;

namespace kestrune {

class InstallTerminal;
class KokoroInstaller;
class OnboardingController;

namespace OnboardingWindow {
inline constexpr const char* completeKey = "Kestrune.onboardingComplete";

// Builds the window's view from its properties ("controller", "terminal", "kokoro").
using WindowFactory = std::function<QQuickWindow*(const QVariantMap& properties)>;

// Opens the window, or brings the open one forward; main thread, safe at any time.
void open(const WindowFactory& create);
QQuickWindow* window();
OnboardingController* controller();
InstallTerminal* installTerminal();
KokoroInstaller* kokoroInstaller();
}  // namespace OnboardingWindow

}  // namespace kestrune
