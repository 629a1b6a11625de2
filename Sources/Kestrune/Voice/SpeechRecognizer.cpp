/*
 * Opens pocketsphinx at run time and turns one finished recording into text with it. missing looks
 * for the model files first and then for the library, and load builds a decoder only when both are
 * there. A recogniser owns its decoder and configuration, while the function table is shared by
 * the whole process. Each transcription holds the recogniser's lock from start to result.
 */
#include "Voice/SpeechRecognizer.h"

#include <pocketsphinx.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "Support/SharedLibrary.h"

namespace kestrune {

namespace {
// The recogniser's library (its configuration functions come with it), opened with the first
// model that is loaded.
struct Pocketsphinx {
    // Declared first because the initialisers below look their symbols up in it. The versioned
    // name is what a runtime package installs; the plain one usually comes with development files.
    SharedLibrary library{"libpocketsphinx.so.3", "libpocketsphinx.so"};
    // The header supplies only the types here; the addresses are looked up at run time.
    decltype(cmd_ln_init)* init = library.function<decltype(cmd_ln_init)>("cmd_ln_init");
    decltype(ps_args)* args = library.function<decltype(ps_args)>("ps_args");
    decltype(ps_init)* decoderInit = library.function<decltype(ps_init)>("ps_init");
    decltype(cmd_ln_free_r)* freeConfig = library.function<decltype(cmd_ln_free_r)>("cmd_ln_free_r");
    decltype(ps_free)* freeDecoder = library.function<decltype(ps_free)>("ps_free");
    decltype(ps_start_utt)* startUtterance = library.function<decltype(ps_start_utt)>("ps_start_utt");
    decltype(ps_process_raw)* processRaw = library.function<decltype(ps_process_raw)>("ps_process_raw");
    decltype(ps_end_utt)* endUtterance = library.function<decltype(ps_end_utt)>("ps_end_utt");
    decltype(ps_get_hyp)* hypothesis = library.function<decltype(ps_get_hyp)>("ps_get_hyp");
    bool usable() const {
        return init && args && decoderInit && freeConfig && freeDecoder && startUtterance && processRaw &&
               endUtterance && hypothesis;
    }
};
Pocketsphinx& pocketsphinx() {
    static std::once_flag once;
    static Pocketsphinx* p = nullptr;
    // Never freed, so a recogniser destroyed during exit can still call through the table. The
    // lookup happens once: a library installed later is picked up only after a restart.
    std::call_once(once, [] { p = new Pocketsphinx; });
    return *p;
}
}  // namespace

std::string SpeechRecognizer::modelDirectory() {
    // A variable that is set but empty counts as unset.
    if (const char* dir = std::getenv("KESTRUNE_SPEECH_MODEL_DIR"); dir && *dir) return dir;
    return "/usr/share/pocketsphinx/model/en-us";
}

bool SpeechRecognizer::modelInstalled() {
    namespace fs = std::filesystem;
    const fs::path dir = modelDirectory();
    // With an error code, an unreadable path counts as not installed instead of throwing.
    std::error_code ec;
    return fs::is_directory(dir / "en-us", ec) && fs::exists(dir / "en-us.lm.bin", ec) &&
           fs::exists(dir / "cmudict-en-us.dict", ec);
}

std::optional<std::string> SpeechRecognizer::missing() {
    if (!modelInstalled())
        return "the English speech model is not installed (" + modelDirectory() +
               "; the package pocketsphinx-en-us provides it)";
    // The package recommends the library; without it recognition says so rather than failing.
    Pocketsphinx& ps = pocketsphinx();
    if (!ps.usable())
        return "the speech recogniser is not installed (the package libpocketsphinx3 provides it: " +
               ps.library.error() + ")";
    return std::nullopt;
}

Result<std::shared_ptr<SpeechRecognizer>, std::string> SpeechRecognizer::load() {
    if (auto lacking = missing()) return unexpected(*lacking);
    Pocketsphinx& ps = pocketsphinx();
    const std::string dir = modelDirectory();
    const std::string hmm = dir + "/en-us", lm = dir + "/en-us.lm.bin", dict = dir + "/cmudict-en-us.dict";
    // Options are name and value pairs closed by a null pointer, and TRUE makes an unknown option
    // an error. The log goes to /dev/null to keep the decoder's output off stderr.
    cmd_ln_t* config = ps.init(nullptr, ps.args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict",
                                   dict.c_str(), "-logfn", "/dev/null", nullptr);
    if (!config) return unexpected(std::string("the speech model's configuration could not be read"));
    ps_decoder_t* decoder = ps.decoderInit(config);
    if (!decoder) {
        ps.freeConfig(config);
        return unexpected(std::string("the speech model could not be loaded"));
    }
    // The constructor is private, which rules out make_shared.
    std::shared_ptr<SpeechRecognizer> r(new SpeechRecognizer);
    r->config_ = config;
    r->decoder_ = decoder;
    return r;
}

SpeechRecognizer::~SpeechRecognizer() {
    // Only a loaded model makes a recogniser: the library is open.
    if (decoder_) pocketsphinx().freeDecoder(decoder_);
    // The decoder keeps its own reference to the configuration, so the one obtained in load is
    // released separately.
    if (config_) pocketsphinx().freeConfig(config_);
}

std::string SpeechRecognizer::transcribe(const std::vector<int16_t>& samples) {
    // The decoder holds the state of one utterance, so everything from start to hypothesis must
    // run as one unit.
    std::lock_guard<std::mutex> guard(lock_);
    Pocketsphinx& ps = pocketsphinx();
    if (samples.empty() || ps.startUtterance(decoder_) < 0) return "";
    ps.processRaw(decoder_, samples.data(), samples.size(), FALSE, TRUE);
    ps.endUtterance(decoder_);
    int32 score = 0;
    const char* hyp = ps.hypothesis(decoder_, &score);
    // The text belongs to the decoder and is copied while the lock is still held; the next
    // utterance may overwrite it.
    return hyp ? std::string(hyp) : std::string();
}

}  // namespace kestrune
