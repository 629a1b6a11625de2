/*
 * Holds one resume request per pane in a process-wide map and signals its changes.
 */
#include "Panes/ResumeRequestCenter.h"

namespace kestrune {

ResumeRequestCenter& ResumeRequestCenter::shared() {
    static auto* center = new ResumeRequestCenter;
    return *center;
}

void ResumeRequestCenter::setRequest(const std::string& paneID, const std::string& sessionID) {
    requests_[paneID] = sessionID;
    // Emitted even when the same session is asked for again.
    Q_EMIT requestsChanged();
}

void ResumeRequestCenter::removeRequest(const std::string& paneID) {
    if (requests_.erase(paneID)) Q_EMIT requestsChanged();
}

}  // namespace kestrune
