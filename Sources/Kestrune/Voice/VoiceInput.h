#pragma once
// Push-to-talk: while Ctrl+Alt+Space is held the microphone records; on release the recording is
// transcribed on the device and the text handed to the assistant; Escape cancels. A shell over
// the core VoiceSession, which decides; this object performs its effects through seams.
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <qcoro/qcorotask.h>

#include "Chat/VoiceSession.h"

class QKeyEvent;

namespace kestrune {

class AudioCapture;
class SpeechRecognizer;

// The push-to-talk key as stored. GNOME and KDE take Alt+Space, so it answers to its Linux
// chord, Ctrl+Alt+Space.
inline constexpr std::string_view pushToTalkKey = "opt+space";

class VoiceInput : public QObject {
    Q_OBJECT
    Q_PROPERTY(int micState READ micStateValue NOTIFY micStateChanged)
    Q_PROPERTY(QString partialText READ partialTextQ NOTIFY partialTextChanged)
    Q_PROPERTY(QString lastError READ lastErrorQ NOTIFY lastErrorChanged)
public:
    enum class MicState { idle, preparing, listening, finalizing };
    struct Actions {
        std::function<void(const std::string&)> send = [](const std::string&) {};
        std::function<void()> stopSpeech = [] {};
    };

    explicit VoiceInput(QObject* parent = nullptr);
    ~VoiceInput() override;

    void handle(const VoiceEvent& event);
    void installKeyMonitor();
    void removeKeyMonitor();
    void preload();
    // Loads the model (the system ships it: nothing to download), reporting progress 0...1.
    void prepare(std::function<void(double)> onProgress, std::function<void(std::optional<std::string> error)> done);
    // Records for that long and answers the transcript ("" on failure).
    void testMic(double seconds, std::function<void(std::string)> done);

    MicState micState() const { return micState_; }
    const std::string& partialText() const { return partialText_; }
    const std::optional<std::string>& lastError() const { return lastError_; }
    bool loaded() const { return recognizer_ != nullptr; }
    // Whether a capture is recording now.
    bool capturing() const { return current_ != nullptr; }

    Actions actions;
    std::function<bool()> readyGate;
    std::function<void()> beginCapture;
    std::function<void()> endCapture;
    // Where recordings come from; the default is the pinned microphone.
    std::function<std::unique_ptr<AudioCapture>()> makeCapture;
    // Whether a realtime call holds the microphone; the default asks the shared call.
    std::function<bool()> callIsLive;

    static constexpr const char* notReadyError = "Download the voice model in Settings ▸ Voice.";

Q_SIGNALS:
    void micStateChanged();
    void partialTextChanged();
    void lastErrorChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Capture;
    bool handleKey(QKeyEvent* event, bool press);
    void startMic();
    void stopMicAndFinalize();
    QCoro::Task<> transcribe(std::shared_ptr<Capture> capture, int serial);
    std::optional<std::string> ensureLoaded();
    void setError(std::optional<std::string> error);
    void mirror();
    int micStateValue() const { return int(micState_); }
    QString partialTextQ() const { return QString::fromStdString(partialText_); }
    QString lastErrorQ() const { return QString::fromStdString(lastError_.value_or("")); }

    MicState micState_ = MicState::idle;
    std::string partialText_;
    std::optional<std::string> lastError_;
    VoiceSession session_;
    std::shared_ptr<SpeechRecognizer> recognizer_;
    std::shared_ptr<Capture> current_;
    bool keyMonitor_ = false;
    bool pttActive_ = false;
    int endedCaptures_ = 0;
};

}  // namespace kestrune
