#pragma once
// The action layer's way to ask an agent pane to restart on a given agent session.
#include <QObject>
#include <map>
#include <string>

namespace kestrune {

class ResumeRequestCenter : public QObject {
    Q_OBJECT
public:
    static ResumeRequestCenter& shared();

    // Pane id to the agent session id to resume.
    const std::map<std::string, std::string>& requests() const { return requests_; }
    void setRequest(const std::string& paneID, const std::string& sessionID);
    void removeRequest(const std::string& paneID);

Q_SIGNALS:
    void requestsChanged();

private:
    std::map<std::string, std::string> requests_;
};

}  // namespace kestrune
