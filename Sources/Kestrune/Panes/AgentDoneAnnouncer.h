#pragma once
// Speaks when an agent pane finishes a turn: the pane's label and the agent's last reply cut to
// three sentences, or the label and " is done." when no reply is found. A turn that failed or was
// interrupted says so instead, never with a reply, which would be an earlier turn's. Stays quiet while the
// assistant or a voice call narrates, for panes outside the chosen scope, and within 3 s of the
// pane's last announcement.
#include <QObject>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Agents/AgentDetectionRules.h"
#include "Support/Dates.h"
#include "Workspace/AgentPane.h"

namespace kestrune {

class SpeechOutput;

class AgentDoneAnnouncer : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds debounce{3000};
    static constexpr std::chrono::milliseconds firstRetry{400};
    static constexpr std::chrono::milliseconds secondRetry{1200};

    static AgentDoneAnnouncer& shared();
    explicit AgentDoneAnnouncer(QObject* parent = nullptr);
    ~AgentDoneAnnouncer() override;

    // Injection points; the defaults are the application's speech output, the shared voice
    // call and the voice settings. No assistant narrates yet, so it is never thinking.
    SpeechOutput* speech = nullptr;
    std::function<bool()> assistantIsThinking = [] { return false; };
    std::function<bool()> callIsActive;
    std::function<bool()> announceSelectedOnly;
    std::function<Date()> now = [] { return dates::now(); };
    // The user defaults read here ("Kestrune.speakAgentDone", "Kestrune.assistantMuted").
    std::function<std::optional<bool>(const char* key)> boolDefault;

    using ReplyResolver = std::function<std::optional<std::string>()>;
    void statusChanged(const std::string& paneID, const std::string& name, AgentPane::Kind kind,
                       AgentPane::Status from, AgentPane::Status to, const std::string& workspace, bool isFocused,
                       ReplyResolver resolveReply, std::optional<TurnEnding> ending = std::nullopt);
    // What is spoken for a turn that failed or was interrupted; nothing for a finished one.
    static std::optional<std::string> endingLine(const std::string& label, const std::optional<TurnEnding>& ending);

    const std::map<std::string, Date>& lastAnnouncedAt() const { return lastAnnouncedAt_; }

private:
    void retry(std::string label, ReplyResolver resolve, bool second);
    void say(const std::string& text);

    std::map<std::string, Date> lastAnnouncedAt_;
};

}  // namespace kestrune
