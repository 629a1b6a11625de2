/*
 * Turns agent events into desktop notifications through a replaceable set of hooks. Each notify
 * function checks its conditions first and then hands its texts to post(), which attaches the pane
 * id. A blocked agent needs only an inactive application, while done, failed and interrupted turns
 * also need the speakAgentDone hook to return true.
 */
#include "Panes/BlockedNotifier.h"

#include <QGuiApplication>

#include "Platform/UserNotificationCenter.h"
#include "Support/Log.h"
#include "Support/UserDefaults.h"

namespace kestrune::BlockedNotifier {

namespace {

void post(const std::string& title, const std::string& body, const std::string& paneID) {
    QVariantMap info{{QStringLiteral("paneID"), QString::fromStdString(paneID)}};
    // The title is captured by copy because the callback may run after this function has returned.
    hooks().post(title, body, info, [title](uint32_t id) {
        if (id == 0) log::info("BlockedNotifier", "no notification service answered; \"" + title + "\" skipped");
    });
}

}  // namespace

Hooks& hooks() {
    // One instance serves the whole process and is returned by reference, so replacing a member
    // changes what all later notifications use.
    static Hooks h{
        [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; },
        [](const std::string& title, const std::string& body, const QVariantMap& info,
           std::function<void(uint32_t)> shown) {
            UserNotificationCenter::current().post(QString::fromStdString(title), QString::fromStdString(body), info,
                                                   std::move(shown));
        },
        [] { return UserDefaults::standard().boolValue("Kestrune.speakAgentDone"); },
    };
    return h;
}

void requestAuthorization() {}

void notifyBlocked(const std::optional<std::string>& workspaceName, const std::string& paneID) {
    if (hooks().isApplicationActive()) return;
    post("Agent needs attention", workspaceName.value_or("An agent") + " is waiting for your input", paneID);
}

void notifyDone(const std::string& paneName, const std::string& workspaceName, const std::string& paneID) {
    if (hooks().isApplicationActive() || !hooks().speakAgentDone()) return;
    post(paneName + " is done", "Finished in " + workspaceName, paneID);
}

void notifyEnded(const std::string& paneName, const std::string& workspaceName, const std::string& paneID,
                 const TurnEnding& ending) {
    // Handed on before the checks below, since notifyDone() makes the same ones itself.
    if (ending.kind == TurnEnding::Kind::finished) return notifyDone(paneName, workspaceName, paneID);
    if (hooks().isApplicationActive() || !hooks().speakAgentDone()) return;
    // The program's error text becomes the body when there is one; with an empty text and a
    // workspace named "api" the body reads "Failed in api". What is neither finished nor failed
    // reads as interrupted.
    if (ending.kind == TurnEnding::Kind::failed)
        post(paneName + " failed", ending.text.empty() ? "Failed in " + workspaceName : ending.text, paneID);
    else
        post(paneName + " was interrupted", "Stopped in " + workspaceName, paneID);
}

}  // namespace kestrune::BlockedNotifier
