#pragma once
// On-device speech to text: pocketsphinx with the system's English model. One utterance is
// transcribed in one pass; a loaded recogniser may be used from any thread, one at a time.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Support/Result.h"

struct ps_decoder_s;
struct cmd_ln_s;

namespace kestrune {

class SpeechRecognizer {
public:
    static constexpr int sampleRate = 16000;
    // The model folder (its acoustic model, language model and dictionary).
    static std::string modelDirectory();
    static bool modelInstalled();
    // What on-device recognition lacks, naming the package that provides it; none when it has all.
    static std::optional<std::string> missing();
    // Fails with a message naming what is missing.
    static Result<std::shared_ptr<SpeechRecognizer>, std::string> load();

    ~SpeechRecognizer();
    // 16 kHz mono samples in, the recognised words out ("" when nothing was recognised).
    std::string transcribe(const std::vector<int16_t>& samples);

private:
    SpeechRecognizer() = default;
    std::mutex lock_;
    cmd_ln_s* config_ = nullptr;
    ps_decoder_s* decoder_ = nullptr;
};

}  // namespace kestrune
