#include "Voice/SpeechRecognizer.h"

#include <pocketsphinx.h>

#include <cstdlib>
#include <filesystem>

namespace kestrune {

std::string SpeechRecognizer::modelDirectory() {
    if (const char* dir = std::getenv("KESTRUNE_SPEECH_MODEL_DIR"); dir && *dir) return dir;
    return "/usr/share/pocketsphinx/model/en-us";
}

bool SpeechRecognizer::modelInstalled() {
    namespace fs = std::filesystem;
    const fs::path dir = modelDirectory();
    std::error_code ec;
    return fs::is_directory(dir / "en-us", ec) && fs::exists(dir / "en-us.lm.bin", ec) &&
           fs::exists(dir / "cmudict-en-us.dict", ec);
}

Result<std::shared_ptr<SpeechRecognizer>, std::string> SpeechRecognizer::load() {
    if (!modelInstalled())
        return unexpected("the English speech model is not installed (" + modelDirectory() +
                          "; the package pocketsphinx-en-us provides it)");
    const std::string dir = modelDirectory();
    const std::string hmm = dir + "/en-us", lm = dir + "/en-us.lm.bin", dict = dir + "/cmudict-en-us.dict";
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict",
                                   dict.c_str(), "-logfn", "/dev/null", nullptr);
    if (!config) return unexpected(std::string("the speech model's configuration could not be read"));
    ps_decoder_t* decoder = ps_init(config);
    if (!decoder) {
        cmd_ln_free_r(config);
        return unexpected(std::string("the speech model could not be loaded"));
    }
    std::shared_ptr<SpeechRecognizer> r(new SpeechRecognizer);
    r->config_ = config;
    r->decoder_ = decoder;
    return r;
}

SpeechRecognizer::~SpeechRecognizer() {
    if (decoder_) ps_free(decoder_);
    if (config_) cmd_ln_free_r(config_);
}

std::string SpeechRecognizer::transcribe(const std::vector<int16_t>& samples) {
    std::lock_guard<std::mutex> guard(lock_);
    if (samples.empty() || ps_start_utt(decoder_) < 0) return "";
    ps_process_raw(decoder_, samples.data(), samples.size(), FALSE, TRUE);
    ps_end_utt(decoder_);
    int32 score = 0;
    const char* hyp = ps_get_hyp(decoder_, &score);
    return hyp ? std::string(hyp) : std::string();
}

}  // namespace kestrune
