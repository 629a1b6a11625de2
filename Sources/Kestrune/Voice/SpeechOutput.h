#pragma once
// What every speaker of the application offers: queue a text, or fall silent at once.
#include <string>

namespace kestrune {

class SpeechOutput {
public:
    virtual ~SpeechOutput() = default;
    // Queues the text; returns at once.
    virtual void speak(const std::string& text) = 0;
    // Silences the engine now and drops everything queued.
    virtual void stop() = 0;
};

}  // namespace kestrune
