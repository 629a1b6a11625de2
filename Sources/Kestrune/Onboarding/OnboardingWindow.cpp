/*
 * Keeps one first-run window and its three helper objects in guarded pointers, which the accessors
 * hand out. open() either brings the live window forward or creates the helpers, passes them to
 * the factory as properties and parents them to the window it gets back. From then on visibility
 * drives the end: the flow's finished signal and application quit just close the window, and its
 * hiding runs onboardingMarkComplete(), which stores the flag and stops the helpers.
 */
#include "Onboarding/OnboardingWindow.h"

#include <QGuiApplication>
#include <QPointer>
#include <QQuickWindow>
#include <QScreen>

#include "Onboarding/InstallTerminal.h"
#include "Onboarding/KokoroInstaller.h"
#include "Onboarding/OnboardingController.h"
#include "Platform/AppCommands.h"
#include "Support/Log.h"
#include "Support/UserDefaults.h"
#include "Platform/WindowPlacement.h"

namespace kestrune {

namespace {
QPointer<QQuickWindow> onboardingWindow;
QPointer<InstallTerminal> onboardingTerminal;
QPointer<KokoroInstaller> onboardingKokoro;
QPointer<OnboardingController> onboardingController;

void onboardingMarkComplete() {
    UserDefaults::standard().set(OnboardingWindow::completeKey, true);
    UserDefaults::standard().flush();  // a quit may follow at once
    if (onboardingTerminal) onboardingTerminal->teardown();
    if (onboardingKokoro) onboardingKokoro->cancelDownload();
    // The three objects are the window's children: they go after its views.
    if (onboardingWindow) onboardingWindow->deleteLater();
    // deleteLater() leaves the objects alive until control is back in the event loop, which
    // matters because this runs inside the window's own signal. Clearing the pointers now makes
    // the accessors return null at once and lets open() build a new window.
    onboardingTerminal = nullptr;
    onboardingKokoro = nullptr;
    onboardingController = nullptr;
    onboardingWindow = nullptr;
}
}  // namespace

namespace OnboardingWindow {

QQuickWindow* window() { return onboardingWindow.data(); }
OnboardingController* controller() { return onboardingController.data(); }
InstallTerminal* installTerminal() { return onboardingTerminal.data(); }
KokoroInstaller* kokoroInstaller() { return onboardingKokoro.data(); }

void open(const WindowFactory& create) {
    if (onboardingWindow) {
        onboardingWindow->show();
        onboardingWindow->raise();
        onboardingWindow->requestActivate();
        return;
    }
    // The helpers start without a parent because the window that will own them does not exist yet,
    // so the failure branch below has to delete them by hand.
    auto* terminal = new InstallTerminal;
    auto* kokoro = new KokoroInstaller;
    auto* controller = new OnboardingController;
    controller->onAddWorkspace = [](const QUrl& folder) { Q_EMIT AppCommands::shared().addWorkspace(folder); };
    QQuickWindow* w = create({{"controller", QVariant::fromValue(controller)},
                              {"terminal", QVariant::fromValue(terminal)},
                              {"kokoro", QVariant::fromValue(kokoro)}});
    if (!w) {
        delete controller;
        delete kokoro;
        delete terminal;
        return;
    }
    onboardingWindow = w;
    for (QObject* owned : std::initializer_list<QObject*>{terminal, kokoro, controller}) owned->setParent(w);
    onboardingTerminal = terminal;
    onboardingKokoro = kokoro;
    onboardingController = controller;
    // Closing by the close button, by the flow's last button or by the platform all end here.
    QObject::connect(w, &QWindow::visibleChanged, w, [](bool visible) {
        // The show() below emits this signal too, with true, and must not end the onboarding.
        if (!visible) onboardingMarkComplete();
    });
    QObject::connect(controller, &OnboardingController::finished, w, [w] { w->close(); });
    // Quitting closes the window as well.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, w, [w] { w->close(); });
    platform::centreOnScreen(*w);
    w->show();
    w->raise();
    w->requestActivate();
    log::info("Onboarding", "first-run window opened");
}

}  // namespace OnboardingWindow

}  // namespace kestrune
