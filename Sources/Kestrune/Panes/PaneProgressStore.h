#pragma once
// The latest plan-step list of each Claude pane, read from its transcript on request, for the
// progress pill of the pane header.
#include <QObject>
#include <QVariantMap>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "Agents/AgentProgressReader.h"
#include "Workspace/AgentPane.h"

namespace kestrune {

class PaneProgressStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap pills READ pills NOTIFY changed)
public:
    using Progress = AgentProgressReader::Progress;
    using TailReader = std::function<std::optional<std::string>(const std::string& paneID, const std::string& cwd)>;

    explicit PaneProgressStore(TailReader readTail = {}, QObject* parent = nullptr);
    static PaneProgressStore& shared();

    const std::map<std::string, Progress>& byPane() const { return byPane_; }
    void refresh(const std::string& paneID, AgentPane::Kind kind, const std::string& cwd);
    void remove(const std::string& paneID);

    // The pill's texts: "3/7" and "3 of 7 plan steps done".
    static std::string label(const Progress& progress);
    static std::string help(const Progress& progress);
    // A checklist row's text: the active form of the step in progress, else its content.
    static std::string stepLabel(const AgentProgressReader::Step& step);
    // Pane id -> {label, help, steps: [{text, status}]}, for the views.
    QVariantMap pills() const;

Q_SIGNALS:
    void changed();

private:
    TailReader readTail_;
    std::map<std::string, Progress> byPane_;
};

}  // namespace kestrune
