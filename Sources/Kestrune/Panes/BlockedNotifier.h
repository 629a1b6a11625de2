#pragma once
// Desktop notifications about agents while the application is in the background: one when an
// agent waits for the user, one when an agent has finished. Each carries the pane id, so a click
// jumps to the pane.
#include <QVariantMap>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "Agents/AgentDetectionRules.h"

namespace kestrune::BlockedNotifier {

struct Hooks {
    std::function<bool()> isApplicationActive;
    // Hands the notification over at once; `shown` hears its id later, 0 when no notification
    // service answered.
    std::function<void(const std::string& title, const std::string& body, const QVariantMap& userInfo,
                       std::function<void(uint32_t id)> shown)>
        post;
    std::function<bool()> speakAgentDone;
};
// The production hooks: the application state, the session bus and the user default.
Hooks& hooks();

// Nothing to ask for on the desktop bus: notifications need no permission there. Kept so the
// window's start reads as its counterpart does.
void requestAuthorization();
void notifyBlocked(const std::optional<std::string>& workspaceName, const std::string& paneID);
void notifyDone(const std::string& paneName, const std::string& workspaceName, const std::string& paneID);
// The same for a turn that failed ("<name> failed", the program's error text) or was interrupted.
void notifyEnded(const std::string& paneName, const std::string& workspaceName, const std::string& paneID,
                 const TurnEnding& ending);

}  // namespace kestrune::BlockedNotifier
