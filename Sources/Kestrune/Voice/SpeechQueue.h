#pragma once
// The sentence loop shared by the on-device and the cloud voice: sentences wait in order, the
// next one is synthesised while the current one plays (never more than one ahead), and each
// played audio is awaited before the next. A stopped loop never plays what was in flight, and a
// loop started after a stop never shares its state with the old one.
#include <QObject>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrune {

class WavPlayer;

class SpeechQueue : public QObject {
    Q_OBJECT
public:
    // Synthesis answers WAV bytes, or none, through `done` on the main thread.
    using Synthesize = std::function<void(const std::string& text, std::function<void(std::optional<std::string>)> done)>;
    // A sentence that has no audio, or whose audio could not be played.
    using Unplayable = std::function<void(const std::string& sentence)>;

    SpeechQueue(Synthesize synthesize, WavPlayer* player, Unplayable unplayable, QObject* parent = nullptr);

    void enqueue(const std::string& text);
    void stop();

    bool running() const { return running_; }
    size_t queued() const { return queue_.size(); }
    // Sentences whose synthesis has been started, in order (tests).
    const std::vector<std::string>& started() const { return started_; }

private:
    struct Pending {
        std::string text;
        bool ready = false;
        std::optional<std::string> audio;
        std::function<void()> waiter;
    };
    std::shared_ptr<Pending> begin(std::string text);
    void step(int generation);
    void arrived(int generation, std::shared_ptr<Pending> current);

    Synthesize synthesize_;
    WavPlayer* player_;
    Unplayable unplayable_;
    std::deque<std::string> queue_;
    std::shared_ptr<Pending> lookahead_;
    bool running_ = false;
    int generation_ = 0;
    std::vector<std::string> started_;
};

}  // namespace kestrune
