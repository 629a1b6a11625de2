#pragma once
// Plays one WAV file held in memory on the preferred output device and tells its caller when
// the sound has been played. While it plays it holds the speech activity and feeds it the level.
#include <QByteArray>
#include <QObject>
#include <functional>
#include <optional>
#include <string>

#include "Platform/MediaBackend.h"

class QBuffer;
class QTimer;

namespace kestrune {

class WavPlayer : public QObject {
    Q_OBJECT
public:
    explicit WavPlayer(QObject* parent = nullptr);
    ~WavPlayer() override;

    // `done(true)` once the audio has been played to its end or stopped; `done(false)` at once
    // when nothing can be played (not audio, no output device, the output does not start). A
    // play while another one waits releases the first waiter (with true) before starting.
    void play(const std::string& data, std::function<void(bool)> done);
    void stop();

    bool isPlaying() const { return isPlaying_; }
    // How often the output was set up for a new format (tests).
    int connections() const { return connections_; }
    // Why the last play returned false.
    const std::string& lastError() const { return lastError_; }

private:
    void finish();
    void reportLevel();

    media::StreamPtr sink_;
    std::optional<media::Format> currentFormat_;
    QByteArray deviceID_;
    QBuffer* buffer_ = nullptr;
    QByteArray bytes_;
    QTimer* levelTimer_ = nullptr;
    std::function<void(bool)> pending_;
    bool isPlaying_ = false;
    std::optional<int> speechToken_;
    int connections_ = 0;
    std::string lastError_;
};

}  // namespace kestrune
