/*
 * Backs a settings page for voice features, with most getters reading the preferences directly and
 * most setters writing them and then calling bump(), the one place that signals a change. Work
 * that takes time, such as keyring calls, model preparation, recording and network fetches, keeps
 * its progress in member fields and bumps as it moves. The constructor starts the key reads and
 * lists the devices, while the realtime fields are filled by loadRealtimeFields(). Keys read or
 * committed are kept in keys_, from which the model fetch takes its key.
 */
#include "Settings/VoicePageController.h"

#include <QCoreApplication>
#include <QPointer>
#include <algorithm>
#include <cmath>

#include "Platform/SecretStore.h"
#include "Support/Unicode.h"
#include "Support/UserDefaults.h"
#include "Voice/AVSpeechOutput.h"
#include "Voice/AssistantVoicePrefs.h"
#include "Voice/EspeakSynthesizer.h"
#include "Voice/KeychainStore.h"
#include "Voice/KokoroSpeech.h"
#include "Voice/MicDevices.h"
#include "Voice/OutputDevices.h"
#include "Voice/RealtimeProvider.h"
#include "Voice/RealtimeVoiceCall.h"
#include "Voice/RoutingSpeechOutput.h"
#include "Voice/SpeechRecognizer.h"
#include "Voice/VoiceInput.h"

namespace kestrune {

namespace {

UserDefaults& prefs() { return UserDefaults::standard(); }
QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& q) { return q.toStdString(); }
// An empty stored string counts as unset, so clearing a preference brings back its fallback: a
// stored "" for the speech engine reads as "avspeech".
std::string stored(const std::string& key, const std::string& fallback) {
    auto v = prefs().string(key);
    return v && !v->empty() ? *v : fallback;
}

// Voices offered per cloud provider. The lists need not be complete, since cloudVoices() adds a
// stored voice that is missing here. cloudVoice() falls back to "Eve" and "alloy", so those two
// must stay in their lists.
const std::vector<std::string> grokVoices = {"Eve", "Ara", "Rex", "Sal", "Leo", "Altair", "Atlas", "Carina", "Castor",
                                             "Celeste", "Cosmo", "Helios", "Helix", "Iris", "Kepler", "Lumen", "Luna",
                                             "Lux", "Naksh", "Orion", "Perseus", "Rigel", "Sirius", "Ursa", "Zagan",
                                             "Zenith"};
const std::vector<std::string> openaiVoices = {"alloy", "ash", "ballad", "coral", "echo", "fable",
                                               "nova", "onyx", "sage", "shimmer", "verse"};


}  // namespace

VoicePageController::VoicePageController(QObject* parent)
    : QObject(parent), voiceInput_(new VoiceInput(this)) {
    QPointer<VoicePageController> self(this);
    defaultsObserver_ = prefs().addObserver([self](const std::string& key) {
        // A prefix test: rfind from position 0 can match only at the start, so keys of other
        // owners cause no refresh.
        if (key.rfind("Kestrune.", 0) != 0) return;
        // Deferred to the event loop, so a write is finished before bindings read it back. The
        // page can go in the meantime, hence the test of self inside.
        QMetaObject::invokeMethod(qApp, [self] { if (self) self->bump(); }, Qt::QueuedConnection);
    });
    // Each read answers later; until then keyLoaded() is false for that provider.
    for (const auto& p : RealtimeProvider::all()) readKey(p.id);
    refreshDevices();
}

VoicePageController::~VoicePageController() { prefs().removeObserver(defaultsObserver_); }

// All properties with a notify signal share changed(), so one bump makes bindings read the whole
// page again. Invokables such as keyStored() have no signal of their own; a binding on them must
// also read revision, which is why the number has to grow each time.
void VoicePageController::bump() {
    ++revision_;
    Q_EMIT changed();
}

// ---- assistant speech, announcements ----

QString VoicePageController::speechEngine() const { return q(stored("Kestrune.speechEngine", "avspeech")); }
void VoicePageController::setSpeechEngine(const QString& v) { prefs().setString("Kestrune.speechEngine", s(v)); bump(); }
// Everything other than the two local engines falls to "cloud", so a stored "grok" and an unknown
// id both select that section.
QString VoicePageController::engineBlock() const {
    const QString e = speechEngine();
    return e == "avspeech" ? "system" : e == "kokoro" ? "kokoro" : "cloud";
}
bool VoicePageController::assistantMuted() const { return prefs().boolValue("Kestrune.assistantMuted"); }
void VoicePageController::setAssistantMuted(bool on) { prefs().setBool("Kestrune.assistantMuted", on); bump(); }
QString VoicePageController::announceScope() const { return q(stored("Kestrune.announceScope", "all")); }
void VoicePageController::setAnnounceScope(const QString& v) { prefs().setString("Kestrune.announceScope", s(v)); bump(); }
bool VoicePageController::speakAgentDone() const { return prefs().boolValue("Kestrune.speakAgentDone"); }
void VoicePageController::setSpeakAgentDone(bool on) { prefs().setBool("Kestrune.speakAgentDone", on); bump(); }

// ---- system voice ----

QStringList VoicePageController::voiceTitles() const {
    // Entry 0 is the system default and pairs with the empty value in voiceValues(). The two lists
    // are matched by index, so both must walk availableVoices() in the same order and add one
    // entry per voice.
    QStringList out{"System default (best available)"};
    for (const auto& v : AssistantVoicePrefs::availableVoices())
        out << q(v.name + " \u2014 " + (v.quality >= 2 ? "Premium" : v.quality == 1 ? "Enhanced" : "Standard"));
    return out;
}
QStringList VoicePageController::voiceValues() const {
    // The empty identifier stands for the system default, as it does in speechVoiceID() when
    // nothing is stored.
    QStringList out{""};
    for (const auto& v : AssistantVoicePrefs::availableVoices()) out << q(v.identifier);
    return out;
}
QString VoicePageController::speechVoiceID() const { return q(prefs().string("Kestrune.speechVoiceID").value_or("")); }
void VoicePageController::setSpeechVoiceID(const QString& v) { prefs().setString("Kestrune.speechVoiceID", s(v)); bump(); }
// The fallback is what the slider shows while no rate is stored; reading it writes nothing.
double VoicePageController::speechRate() const { return AssistantVoicePrefs::speechRate().value_or(0.5); }
void VoicePageController::setSpeechRate(double v) { prefs().setDouble("Kestrune.speechRate", v); bump(); }
double VoicePageController::speechPitch() const { return AssistantVoicePrefs::speechPitch().value_or(1.0); }
void VoicePageController::setSpeechPitch(double v) { prefs().setDouble("Kestrune.speechPitch", v); bump(); }
bool VoicePageController::onlyStandardVoices() const {
    const auto voices = AssistantVoicePrefs::availableVoices();
    // With none at all the voice is not installed, which the section says instead.
    if (voices.empty()) return false;
    // One voice of quality 1 or more is enough to answer no: qualities 0, 0, 1 give false, and 0,
    // 0 give true.
    for (const auto& v : voices)
        if (v.quality > 0) return false;
    return true;
}
void VoicePageController::previewSystemVoice() {
    // One output for the page, kept until the page goes, so the sample is spoken to its end.
    if (!preview_) preview_ = new AVSpeechOutput(this);
    preview_->speak("Hi \u2014 this is how I'll read the assistant's replies aloud.");
}

// ---- on-device voice ----

bool VoicePageController::kokoroReady() const { return prefs().boolValue("Kestrune.kokoroReady"); }
// The stored flag outlives the process but kokoroState_ does not, so Idle with the flag set reads
// as Ready after a restart. Any other state wins over the flag: a preparation that fails now shows
// Failed even if an earlier one succeeded.
VoicePageController::ModelState VoicePageController::kokoroState() const {
    if (kokoroState_ == ModelState::Idle && kokoroReady()) return ModelState::Ready;
    return kokoroState_;
}
QString VoicePageController::kokoroInstalledNote() {
    const std::string installed = KokoroSpeech::installedSummary();
    // A missing synthesizer is reported ahead of missing voice data, and only when neither is
    // lacking does the note list what is installed.
    if (const std::string lacking = EspeakSynthesizer::missing(); !lacking.empty())
        return q("Not on this computer: " + lacking + ".");
    if (installed.empty()) return "No on-device voice data is installed on this computer (espeak-ng-data).";
    return q("Installed on this computer: " + installed + ". Nothing is downloaded.");
}

QString VoicePageController::systemVoiceMissing() {
    const std::string lacking = EspeakSynthesizer::missing();
    return lacking.empty() ? QString() : q("Not on this computer: " + lacking + ".");
}

QString VoicePageController::voiceInputInstalledNote() {
    // The model is checked first because its message names the package to install; other missing
    // parts are named by the recognizer itself.
    if (!SpeechRecognizer::modelInstalled())
        return "No speech model is installed on this computer (the package pocketsphinx-en-us provides it).";
    if (auto lacking = SpeechRecognizer::missing()) return q("Not on this computer: " + *lacking + ".");
    return "Installed on this computer: the pocketsphinx English model. Nothing is downloaded.";
}

// Unlike prepareParakeet(), this gets its outcome as the return value of prepare(), with the
// callback used for progress alone. A call made while a preparation is under way is ignored.
void VoicePageController::prepareKokoro() {
    if (kokoroState_ == ModelState::Downloading || kokoroState_ == ModelState::Loading) return;
    if (!kokoro_) kokoro_ = new KokoroSpeech(this);
    kokoroState_ = ModelState::Downloading;
    kokoroFraction_ = 0;
    bump();
    // For example, downloading at 0.4, then loading, then a stray downloading at 0.9 leaves the
    // state at Loading and the fraction at 0.4. Both fields are guarded together, so they stay
    // consistent.
    auto prepared = kokoro_->prepare([this](KokoroSpeech::PrepPhase phase) {
        // A late progress report never moves the display back from loading.
        if (phase.kind == KokoroSpeech::PrepPhase::Kind::downloading && kokoroState_ != ModelState::Loading) {
            kokoroState_ = ModelState::Downloading;
            kokoroFraction_ = phase.fraction;
        } else if (phase.kind == KokoroSpeech::PrepPhase::Kind::loading) {
            kokoroState_ = ModelState::Loading;
        }
        bump();
    });
    if (!prepared) {
        kokoroState_ = ModelState::Failed;
        kokoroMessage_ = q("Couldn't prepare Kokoro: " + prepared.error());
        bump();
        return;
    }
    // Remembered so that kokoroState() can answer Ready in later runs without preparing again.
    prefs().setBool("Kestrune.kokoroReady", true);
    kokoroState_ = ModelState::Ready;
    bump();
    kokoro_->speak("Hi \u2014 this is the Kokoro voice, running on your device.");
}
void VoicePageController::testKokoro() {
    if (!kokoro_) kokoro_ = new KokoroSpeech(this);
    // The stored ready flag says nothing about this object, which may be new in this run, so the
    // voice is prepared here if needed. A failure ends the test without speech and leaves
    // kokoroState_ as it was.
    if (!kokoro_->ready() && !kokoro_->prepare()) return;
    kokoro_->speak("Hi \u2014 this is the Kokoro voice, running on your device.");
}

// ---- cloud voice ----

std::string VoicePageController::cloudID() const { return s(speechEngine()); }
QString VoicePageController::cloudProviderName() const { return cloudIsGrok() ? "Grok" : "OpenAI"; }
// The cloud section knows two cases: "grok", and everything else, which is treated as OpenAI for
// the name, the voice list and the default voice.
bool VoicePageController::cloudIsGrok() const { return cloudID() == "grok"; }
QStringList VoicePageController::cloudVoices() const {
    QStringList out;
    const auto& list = cloudIsGrok() ? grokVoices : openaiVoices;
    for (const auto& v : list) out << q(v);
    const std::string raw = prefs().string("Kestrune.ttsVoice." + cloudID()).value_or("");
    // A stored voice outside the built-in list goes at the end, so the picker can still show the
    // current choice. A listed one is not added twice.
    if (!raw.empty() && std::find(list.begin(), list.end(), raw) == list.end()) out << q(raw);
    return out;
}
QString VoicePageController::cloudVoice() const {
    return q(stored("Kestrune.ttsVoice." + cloudID(), cloudIsGrok() ? "Eve" : "alloy"));
}
void VoicePageController::setCloudVoice(const QString& v) { prefs().setString("Kestrune.ttsVoice." + cloudID(), s(v)); bump(); }
QString VoicePageController::cloudModel() const { return q(prefs().string("Kestrune.ttsModel." + cloudID()).value_or("")); }
void VoicePageController::setCloudModel(const QString& v) { prefs().setString("Kestrune.ttsModel." + cloudID(), s(v)); bump(); }
bool VoicePageController::cloudHasKey() const {
    // An engine id that is no realtime provider has no key here, so the answer is no before the
    // table is consulted.
    if (!RealtimeProvider::byID(cloudID())) return false;
    auto it = keys_.find(cloudID());
    return it != keys_.end() && it->second.stored;
}
void VoicePageController::previewCloudVoice() {
    RoutingSpeechOutput::shared().speak("Hi \u2014 this is the " + s(cloudProviderName()) + " voice.");
}

// ---- API keys ----

void VoicePageController::readKey(const std::string& provider) {
    auto& state = keys_[provider];
    ++state.busy;
    SecretStore::readLater(KeychainStore::service(), "realtime-api-key-" + provider)
        .then(this, [this, provider](Result<std::optional<std::string>, SecretStoreError> read) {
            auto& state = keys_[provider];
            --state.busy;
            // Set on failure too: loaded means that the read has answered, not that a key was
            // found.
            state.loaded = true;
            if (!read) {
                state.problem = "The keyring could not be read: " + read.error().message();
            } else {
                // No entry in the keyring becomes an empty value, which makes stored false without
                // counting as a problem.
                state.value = read->value_or("");
                state.stored = !state.value.empty();
                KeychainStore::remember("realtime-api-key-" + provider, state.value);
            }
            bump();
        });
}

bool VoicePageController::keyStored(const QString& provider) const {
    // Looked up with find, so asking about an unknown provider does not create an entry for it.
    auto it = keys_.find(s(provider));
    return it != keys_.end() && it->second.stored;
}
bool VoicePageController::keyLoaded(const QString& provider) const {
    auto it = keys_.find(s(provider));
    return it != keys_.end() && it->second.loaded;
}
QString VoicePageController::keyProblem(const QString& provider) const {
    auto it = keys_.find(s(provider));
    return it == keys_.end() ? QString() : q(it->second.problem);
}
bool VoicePageController::keyBusy(const QString& provider) const {
    auto it = keys_.find(s(provider));
    return it != keys_.end() && it->second.busy > 0;
}

// Compares the trimmed text with the last known value, then starts a store or a removal whose
// answer is handled by one shared continuation. The cached value changes only once the keyring has
// confirmed, so after a failure the page still reflects the earlier key.
void VoicePageController::commitKey(const QString& provider, const QString& text) {
    const std::string id = s(provider);
    const std::string key = unicode::trimmed(s(text));
    auto& state = keys_[id];
    // With "abc" stored, committing " abc " ends here. After a failed call problem is not empty,
    // so committing the same text again goes on and serves as a retry.
    if (key == state.value && state.problem.empty()) return;  // nothing changed: no keyring call
    ++state.busy;
    state.problem.clear();
    bump();
    const std::string account = "realtime-api-key-" + id;
    // id and key are captured by value, since this runs after commitKey() has returned and must
    // record exactly the text that was sent.
    auto done = [this, id, key](Result<void, SecretStoreError> written) {
        auto& state = keys_[id];
        --state.busy;
        if (!written) {
            state.problem = "The API key was not saved: " + written.error().message();
        } else {
            state.value = key;
            state.stored = !key.empty();
            KeychainStore::remember("realtime-api-key-" + id, key);
        }
        // The last connection result may have been obtained with another key, so it no longer
        // applies.
        realtimeTestStatus_.reset();
        bump();
        // Only the provider on show has a model list to renew, and only a successful write gives a
        // new key to fetch it with.
        if (written && s(realtimeProvider()) == id) refreshRealtimeModels(id);
    };
    if (key.empty())
        SecretStore::removeLater(KeychainStore::service(), account).then(this, done);
    else
        SecretStore::storeLater(KeychainStore::service(), account, key).then(this, done);
}

// ---- speech to text ----

bool VoicePageController::parakeetReady() const { return prefs().boolValue("Kestrune.parakeetReady"); }
// Same rule as kokoroState(): the stored flag turns Idle into Ready, and any state from this run
// takes precedence.
VoicePageController::ModelState VoicePageController::parakeetState() const {
    if (parakeetState_ == ModelState::Idle && parakeetReady()) return ModelState::Ready;
    return parakeetState_;
}
// Starts at Loading and moves to Downloading only if progress is reported; the second callback
// settles it as Ready or Failed. Calls made in either of the first two states are ignored, so one
// preparation runs at a time.
void VoicePageController::prepareParakeet() {
    if (parakeetState_ == ModelState::Loading || parakeetState_ == ModelState::Downloading) return;
    parakeetState_ = ModelState::Loading;
    micTestTranscript_.reset();
    bump();
    QPointer<VoicePageController> self(this);
    voiceInput_->prepare(
        [self](double f) {
            if (!self) return;
            self->parakeetState_ = ModelState::Downloading;
            self->parakeetFraction_ = f;
            self->bump();
        },
        [self](std::optional<std::string> error) {
            if (!self) return;
            // No error text means success; only then is the ready flag stored for later runs.
            if (error) {
                self->parakeetState_ = ModelState::Failed;
                self->parakeetMessage_ = q("Couldn't prepare voice input: " + *error);
            } else {
                prefs().setBool("Kestrune.parakeetReady", true);
                self->parakeetState_ = ModelState::Ready;
            }
            self->bump();
        });
}

// The devices are enumerated here alone. The title and value getters work from the cached lists,
// so the many bumps of this page do not query the audio system again.
void VoicePageController::refreshDevices() {
    mics_.clear();
    speakers_.clear();
    for (const auto& d : MicDevices::inputDevices()) mics_ << QVariantList{q(d.name), q(d.uid)};
    for (const auto& d : OutputDevices::outputDevices()) speakers_ << QVariantList{q(d.name), q(d.uid)};
    bump();
}
QStringList VoicePageController::micTitles() const {
    // The default comes first and pairs with the empty value at the same index in micValues(); the
    // speaker lists follow the same scheme.
    QStringList out{"System default"};
    for (const auto& d : mics_) out << d.toList().value(0).toString();
    return out;
}
QStringList VoicePageController::micValues() const {
    QStringList out{""};
    for (const auto& d : mics_) out << d.toList().value(1).toString();
    return out;
}
QStringList VoicePageController::speakerTitles() const {
    QStringList out{"System default"};
    for (const auto& d : speakers_) out << d.toList().value(0).toString();
    return out;
}
QStringList VoicePageController::speakerValues() const {
    QStringList out{""};
    for (const auto& d : speakers_) out << d.toList().value(1).toString();
    return out;
}
QString VoicePageController::micDeviceUID() const { return q(prefs().string("Kestrune.micDeviceUID").value_or("")); }
void VoicePageController::setMicDeviceUID(const QString& v) { prefs().setString("Kestrune.micDeviceUID", s(v)); bump(); }
QString VoicePageController::outputDeviceUID() const { return q(prefs().string("Kestrune.outputDeviceUID").value_or("")); }
void VoicePageController::setOutputDeviceUID(const QString& v) { prefs().setString("Kestrune.outputDeviceUID", s(v)); bump(); }

QString VoicePageController::micTestLine() const {
    // No transcript and an empty one differ: the first means no result to show and gives an empty
    // line, the second means a test that ended in silence.
    if (!micTestTranscript_) return {};
    return micTestTranscript_->empty() ? "(heard nothing)" : q("Heard: " + *micTestTranscript_);
}

void VoicePageController::testMic() {
    // One recording at a time: the button is off until this one has answered.
    if (micTesting_) return;
    // Set before the recording starts and cleared only in its answer, so this flag also drives the
    // disabled button.
    micTesting_ = true;
    micTestTranscript_.reset();
    bump();
    QPointer<VoicePageController> self(this);
    voiceInput_->testMic(micTestSeconds, [self](std::string text) {
        if (!self) return;
        self->micTesting_ = false;
        // Trimmed so that a result of mere whitespace becomes empty and is shown as "(heard
        // nothing)".
        self->micTestTranscript_ = unicode::trimmed(text);
        self->bump();
    });
}

// ---- realtime calls ----

QString VoicePageController::realtimeProvider() const { return q(stored("Kestrune.realtimeProvider", "off")); }
// Does not bump itself: loadRealtimeFields() does so on both of its paths. Choosing the current
// provider again returns early, which avoids a needless model fetch.
void VoicePageController::setRealtimeProvider(const QString& v) {
    if (v == realtimeProvider()) return;
    prefs().setString("Kestrune.realtimeProvider", s(v));
    loadRealtimeFields();
}
// Depends on the id being known to RealtimeProvider, so an unrecognized stored value hides the
// section.
bool VoicePageController::realtimeShown() const { return RealtimeProvider::byID(s(realtimeProvider())).has_value(); }
QString VoicePageController::realtimeDefaultModel() const {
    auto p = RealtimeProvider::byID(s(realtimeProvider()));
    return p ? q(p->defaultModel) : QString();
}
void VoicePageController::setRealtimeModel(const QString& v) {
    if (v == realtimeModel_) return;
    realtimeModel_ = v;
    // Stored per provider, so switching away and back restores the model chosen for each. Without
    // a known provider only the field changes and nothing is written.
    if (auto p = RealtimeProvider::byID(s(realtimeProvider()))) prefs().setString("Kestrune.realtimeModel." + p->id, s(v));
    bump();
}
QStringList VoicePageController::realtimeModelOptions() const {
    QStringList out;
    if (realtimeModels_.empty()) return out;
    // An empty choice stands for the provider's default model.
    const QString current = realtimeModel_.isEmpty() ? realtimeDefaultModel() : realtimeModel_;
    bool listed = std::find(realtimeModels_.begin(), realtimeModels_.end(), s(current)) != realtimeModels_.end();
    // Puts an unlisted current model first so it can still be selected: models a and b with c
    // chosen give c, a, b, while b chosen gives a, b. With no fetched models the result is empty,
    // even if a model is chosen.
    if (!listed) out << current;
    for (const auto& m : realtimeModels_) out << q(m);
    return out;
}
bool VoicePageController::realtimeSilenceHangup() const {
    // Read as an optional, because an unset preference must mean on; a stored false is kept.
    return prefs().boolean("Kestrune.realtimeSilenceHangup").value_or(true);
}
void VoicePageController::setRealtimeSilenceHangup(bool on) { prefs().setBool("Kestrune.realtimeSilenceHangup", on); bump(); }
bool VoicePageController::realtimeCanTest() const { return !realtimeTesting_ && keyStored(realtimeProvider()); }

// Loads what belongs to the current provider, then fetches its models. An unknown provider only
// bumps, leaving the other fields as they were.
void VoicePageController::loadRealtimeFields() {
    auto p = RealtimeProvider::byID(s(realtimeProvider()));
    if (!p) {
        bump();
        return;
    }
    // Assigned directly and not through setRealtimeModel(), which would write the value back. It
    // must come before the fetch, whose answer looks at whether a model is chosen.
    realtimeModel_ = q(prefs().string("Kestrune.realtimeModel." + p->id).value_or(""));
    realtimeTestStatus_.reset();
    refreshRealtimeModels(p->id);
}

void VoicePageController::refreshRealtimeModels(const std::string& provider) {
    auto p = RealtimeProvider::byID(provider);
    if (!p) return;
    // Emptied and signalled before the fetch, so the models of the previous provider or key are
    // not offered while the new list is on its way.
    realtimeModels_.clear();
    realtimeModelsNote_.reset();
    bump();
    // The key read at load or the last commit: no keyring call on the GUI thread.
    auto it = keys_.find(provider);
    // With no entry for the provider the fetch goes ahead with an empty key.
    const std::string key = it == keys_.end() ? std::string() : it->second.value;
    QPointer<VoicePageController> self(this);
    p->fetchModels(key, [self, provider](RealtimeProvider::ModelList list) {
        // Switching from one provider to another during a fetch makes the first answer arrive
        // late; storing it would show the wrong models.
        if (!self || s(self->realtimeProvider()) != provider) return;  // another provider is shown now
        self->realtimeModels_ = std::move(list.models);
        self->realtimeModelsNote_ = std::move(list.note);
        // When models arrive and none has been chosen, the default is stored as the choice. An
        // existing choice is left alone, even if the new list lacks it.
        if (!self->realtimeModels_.empty() && self->realtimeModel_.isEmpty())
            self->setRealtimeModel(self->realtimeDefaultModel());
        self->bump();
    });
}

void VoicePageController::testRealtimeConnection() {
    auto p = RealtimeProvider::byID(s(realtimeProvider()));
    // One test at a time. Whether a key is stored is not checked here; realtimeCanTest() covers
    // that for the button.
    if (!p || realtimeTesting_) return;
    realtimeTesting_ = true;
    realtimeTestStatus_.reset();
    bump();
    QPointer<VoicePageController> self(this);
    RealtimeVoiceCall::testConnection(*p, [self](Result<void, std::string> result) {
        if (!self) return;
        self->realtimeTesting_ = false;
        // Success and failure share one field, so the page shows either the fixed text or the
        // error as it was reported.
        self->realtimeTestStatus_ = result ? std::string("Connected \u2713") : result.error();
        self->bump();
    });
}

}  // namespace kestrune
