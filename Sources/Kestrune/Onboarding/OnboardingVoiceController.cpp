/*
 * Backs the voice page: a microphone level meter, the choice of speaking voice and the keys of the
 * cloud providers. appear() loads the stored choice, asks the keyring for the keys and starts the
 * meter; leave() stops it. Each choice is written to UserDefaults and then goes through choose(),
 * which marks it and may speak a sample. Keyring reads and saves answer later and meet in keys_,
 * where a save under way takes precedence. The mock members replace live values: a number of 0 or
 * more, or a valid non-null variant, counts as set.
 */
#include "Onboarding/OnboardingVoiceController.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "Platform/ProcessStart.h"
#include "Support/Unicode.h"
#include "Support/UserDefaults.h"
#include "Voice/AssistantVoicePrefs.h"
#include "Voice/EspeakSynthesizer.h"
#include "Voice/AudioCapture.h"
#include "Voice/KeychainStore.h"
#include "Voice/MicDevices.h"
#include "Voice/RealtimeProvider.h"
#include "Voice/RoutingSpeechOutput.h"

namespace kestrune {

namespace {

QString voiceDefaultsText(const char* key) {
    auto v = UserDefaults::standard().string(key);
    return v ? QString::fromStdString(*v) : QString();
}

QString onboardingSectionID(const QString& engine) {
    return engine == "kokoro" || engine == "grok" || engine == "openai" ? engine : QString("avspeech");
}

const QStringList& grokVoiceNames() {
    static const QStringList names{"Eve",   "Ara",    "Rex",     "Sal",     "Leo",   "Altair", "Atlas",
                                   "Carina", "Castor", "Celeste", "Cosmo",  "Helios", "Helix", "Iris",
                                   "Kepler", "Lumen",  "Luna",    "Lux",     "Naksh", "Orion", "Perseus",
                                   "Rigel",  "Sirius", "Ursa",    "Zagan",   "Zenith"};
    return names;
}

const QStringList& openAIVoiceNames() {
    static const QStringList names{"alloy", "ash", "ballad", "coral", "echo", "fable",
                                   "nova",  "onyx", "sage",  "shimmer", "verse"};
    return names;
}

}  // namespace

// The audio callback only stores a level; this timer, at 33 ms or about 30 times a second, turns
// it into levelChanged(). Updates thus keep their pace whatever the size of the audio buffers.
OnboardingMicMeter::OnboardingMicMeter(QObject* parent) : QObject(parent), ticker_(new QTimer(this)) {
    ticker_->setInterval(33);
    ticker_->setTimerType(Qt::PreciseTimer);
    connect(ticker_, &QTimer::timeout, this, &OnboardingMicMeter::tick);
}

OnboardingMicMeter::~OnboardingMicMeter() { stop(); }

// A second call while running does nothing. Without an input device, or when the capture fails to
// start, running_ stays false, so a later call tries again. The capture object is made once and
// reused; as its parent, the meter owns it.
void OnboardingMicMeter::start() {
    if (running_) return;
    if (MicDevices::pinnedDevice().isNull()) return;
    if (!capture_) capture_ = new MicrophoneCapture(this);
    QPointer<OnboardingMicMeter> self(this);
    auto started = capture_->start([self](const std::vector<float>& samples, int, int channels) {
        if (self) self->takeSamples(samples, channels);
    });
    if (!started) return;
    running_ = true;
    ticker_->start();
}

// Clearing the last level and the orb before the signal lets the display fall to rest and keeps
// the next start from opening with an old level.
void OnboardingMicMeter::stop() {
    ticker_->stop();
    if (!running_) return;
    running_ = false;
    if (capture_) capture_->stop();
    latestRMS_ = 0;
    orb_.reset();
    Q_EMIT levelChanged();
}

// Root mean square of the first channel of interleaved samples. With two channels, {0.3, x, 0.4,
// x} is 2 frames: (0.09 + 0.16) / 2 = 0.125, whose root is about 0.35. The integer division drops
// an incomplete last frame.
void OnboardingMicMeter::takeSamples(const std::vector<float>& samples, int channels) {
    if (samples.empty() || channels < 1) return;
    double sum = 0;
    size_t frames = samples.size() / size_t(channels);
    if (frames == 0) return;
    for (size_t i = 0; i < frames; ++i) sum += double(samples[i * size_t(channels)]) * samples[i * size_t(channels)];
    latestRMS_ = std::sqrt(sum / double(frames));
}

void OnboardingMicMeter::tick() {
    orb_.update(latestRMS_, 1.0 / 30);
    Q_EMIT levelChanged();
}

// Level ticks go out as meterChanged, apart from changed(), so listeners to the rest of the page
// are not woken 30 times a second.
OnboardingVoiceController::OnboardingVoiceController(QObject* parent) : QObject(parent) {
    connect(&meter_, &OnboardingMicMeter::levelChanged, this, &OnboardingVoiceController::meterChanged);
}

OnboardingVoiceController::~OnboardingVoiceController() = default;

// The old installer is disconnected first, or its progress would still raise changed() here.
// changed() follows because kokoroIsReady depends on the installer.
void OnboardingVoiceController::setKokoro(KokoroInstaller* k) {
    if (kokoro_ == k) return;
    if (kokoro_) disconnect(kokoro_, nullptr, this, nullptr);
    kokoro_ = k;
    if (kokoro_) connect(kokoro_, &KokoroInstaller::changed, this, &OnboardingVoiceController::changed);
    Q_EMIT kokoroChanged();
    Q_EMIT changed();
}

double OnboardingVoiceController::meterLevel() const {
    return mockMicState_ < 0 ? meter_.level() : mockMeterLevel_;
}

QStringList OnboardingVoiceController::expanded() const { return {expanded_.begin(), expanded_.end()}; }

QVariantList OnboardingVoiceController::systemVoices() const {
    QVariantList out;
    for (const auto& v : AssistantVoicePrefs::availableVoices()) {
        QString quality = v.quality >= 2 ? "Premium" : v.quality == 1 ? "Enhanced" : "Standard";
        // The id carries the "avspeech:" prefix so that it compares directly with what
        // currentSelectionID and chooseSystem produce.
        out << QVariantMap{{"id", QString::fromStdString("avspeech:" + v.identifier)},
                           {"identifier", QString::fromStdString(v.identifier)},
                           {"title", QString::fromStdString(v.name)},
                           {"subtitle", quality}};
    }
    return out;
}

QString OnboardingVoiceController::systemVoiceMissing() const {
    const std::string lacking = EspeakSynthesizer::missing();
    return lacking.empty() ? QString() : QString::fromStdString("Not on this computer: " + lacking + ".");
}

// The fixture wins: 0 is not ready, 1 is ready, negative is unset. Otherwise a live ready state or
// the stored flag will do, so the answer can be yes with no installer set.
bool OnboardingVoiceController::kokoroIsReady() const {
    if (mockKokoroReady_ >= 0) return mockKokoroReady_ == 1;
    if (kokoro_ && kokoro_->state().kind == ModelPrepState::Kind::ready) return true;
    return UserDefaults::standard().boolValue(KokoroInstaller::readyKey);
}

QVariantList OnboardingVoiceController::providers() const {
    QVariantList out;
    for (const auto& p : RealtimeProvider::all())
        out << QVariantMap{{"id", QString::fromStdString(p.id)}, {"displayName", QString::fromStdString(p.displayName)}};
    return out;
}

// Builds the same forms that choose() receives, so the two can be compared: "kokoro" alone,
// "grok:Eve" when grok has no stored voice, "avspeech:" with nothing after it when neither engine
// nor voice was stored.
QString OnboardingVoiceController::currentSelectionID() {
    QString engine = voiceDefaultsText("Kestrune.speechEngine");
    if (engine.isEmpty()) engine = "avspeech";
    QString cloud = voiceDefaultsText(("Kestrune.ttsVoice." + engine.toStdString()).c_str());
    if (cloud.isEmpty()) cloud = engine == "grok" ? "Eve" : "alloy";
    QString system = voiceDefaultsText("Kestrune.speechVoiceID");
    if (engine == "kokoro") return engine;
    if (engine == "grok" || engine == "openai") return engine + ":" + cloud;
    return "avspeech:" + system;
}

void OnboardingVoiceController::appear() {
    selectedID_ = currentSelectionID();
    QString engine = voiceDefaultsText("Kestrune.speechEngine");
    if (engine.isEmpty()) engine = "avspeech";
    expanded_.clear();
    if (mockExpanded_.isValid() && !mockExpanded_.isNull()) {
        for (const auto& s : mockExpanded_.toStringList()) expanded_.insert(s);
    } else {
        expanded_.insert(onboardingSectionID(engine));
    }
    readKeys();
    if (mockMicState_ < 0) {
        refreshMic();
        if (micState_ == MicAccess::MicAuthorized) meter_.start();
    } else {
        // A fixture above MicDenied is capped there, so the cast stays within the states; the live
        // meter is not started here.
        micState_ = MicAccess(std::min(mockMicState_, int(MicAccess::MicDenied)));
    }
    Q_EMIT changed();
}

void OnboardingVoiceController::leave() { meter_.stop(); }

// The desktop has no per-application microphone permission: access is there when an input is.
void OnboardingVoiceController::refreshMic() {
    micState_ = MicDevices::pinnedDevice().isNull() ? MicAccess::MicDenied : MicAccess::MicAuthorized;
}

void OnboardingVoiceController::requestMic() {
    refreshMic();
    if (micState_ == MicAccess::MicAuthorized) meter_.start();
    Q_EMIT changed();
}

void OnboardingVoiceController::openMicSettings() { openMicSettingsOffThread(); }

QCoro::Task<> OnboardingVoiceController::openMicSettingsOffThread() {
    // The desktops' own sound settings, then the PulseAudio mixer; none of them may be there.
    const std::pair<const char*, QStringList> candidates[] = {
        {"gnome-control-center", {"sound"}}, {"kcmshell6", {"kcm_pulseaudio"}}, {"kcmshell5", {"kcm_pulseaudio"}},
        {"xfce4-pulseaudio-plugin", {}}, {"pavucontrol", {}}};
    QPointer<OnboardingVoiceController> self(this);
    // Tried in order: a program that is absent or fails to start passes the turn to the next, and
    // the first that starts ends the search.
    for (const auto& [program, arguments] : candidates) {
        QString path = QStandardPaths::findExecutable(QString::fromLatin1(program));
        if (path.isEmpty()) continue;
        // Off the GUI thread: the start returns only once the program's exec is done.
        QCoro::Task<bool> starting = processstart::startDetached(path, arguments);
        const bool started = co_await starting;
        if (!self) co_return;
        if (started) {
            soundSettingsNote_.clear();
            Q_EMIT changed();
            co_return;
        }
    }
    soundSettingsNote_ = QStringLiteral("No sound settings were found on this system. Allow the microphone in your "
                                        "desktop's settings, then reopen this step.");
    Q_EMIT changed();
}

bool OnboardingVoiceController::isOpen(const QString& section) const { return expanded_.count(section) > 0; }

void OnboardingVoiceController::toggleSection(const QString& section) {
    // erase() returns how many it removed: 1 means the section was open and is now closed, 0 means
    // it was closed and gets opened.
    if (!expanded_.erase(section)) expanded_.insert(section);
    Q_EMIT changed();
}

// The choosers store the preference before calling this, so a sample is spoken only after the new
// voice is stored. With a fixture microphone state the selection still changes, but nothing is
// spoken.
void OnboardingVoiceController::choose(const QString& id, bool sample) {
    selectedID_ = id;
    Q_EMIT changed();
    if (!sample || mockMicState_ >= 0) return;
    Q_EMIT sampleSpoken(sampleLine());
    RoutingSpeechOutput::shared().speak(sampleLine().toStdString());
}

void OnboardingVoiceController::chooseSystem(const QString& identifier, bool sample) {
    auto& d = UserDefaults::standard();
    d.set("Kestrune.speechEngine", std::string("avspeech"));
    d.set("Kestrune.speechVoiceID", identifier.toStdString());
    choose("avspeech:" + identifier, sample);
}

void OnboardingVoiceController::chooseKokoro(bool sample) {
    UserDefaults::standard().set("Kestrune.speechEngine", std::string("kokoro"));
    choose("kokoro", sample);
}

// Each provider has its own voice key, so going to openai and back leaves grok's stored voice in
// place.
void OnboardingVoiceController::chooseCloud(const QString& provider, const QString& voice, bool sample) {
    auto& d = UserDefaults::standard();
    d.set("Kestrune.speechEngine", provider.toStdString());
    d.set("Kestrune.ttsVoice." + provider.toStdString(), voice.toStdString());
    choose(provider + ":" + voice, sample);
}

QStringList OnboardingVoiceController::cloudVoices(const QString& provider) const {
    return provider == "grok" ? grokVoiceNames() : openAIVoiceNames();
}

// A fixture list answers alone. Otherwise a provider without an entry, as before the keyring has
// answered, counts as having no key.
bool OnboardingVoiceController::hasKey(const QString& provider) const {
    (void)revision_;
    if (mockCloudKeys_.isValid() && !mockCloudKeys_.isNull()) return mockCloudKeys_.toStringList().contains(provider);
    auto it = keys_.find(provider);
    return it != keys_.end() && it->second.stored;
}

bool OnboardingVoiceController::keySaving(const QString& provider) const {
    auto it = keys_.find(provider);
    return it != keys_.end() && it->second.saving;
}

// What the keyring holds is asked off the GUI thread; the page shows "Add key" until it answers.
void OnboardingVoiceController::readKeys() {
    for (const auto& p : RealtimeProvider::all()) {
        const QString provider = QString::fromStdString(p.id);
        KeychainStore::getLater("realtime-api-key-" + p.id).then(this, [this, provider](std::optional<std::string> key) {
            auto& state = keys_[provider];
            if (state.saving) return;  // the save under way has the last word
            state.stored = key && !key->empty();
            ++revision_;
            Q_EMIT changed();
        });
    }
}

QString OnboardingVoiceController::keyDraft(const QString& provider) const {
    auto it = drafts_.find(provider);
    return it == drafts_.end() ? QString() : it->second;
}

void OnboardingVoiceController::setKeyDraft(const QString& provider, const QString& text) {
    drafts_[provider] = text;
    Q_EMIT changed();
}

// Spaces and tabs alone are no key: for " ab " start stops at 1 and end at 3, so saving is
// allowed; for two spaces start reaches end and it is not.
bool OnboardingVoiceController::canSave(const QString& provider) const {
    QString d = keyDraft(provider);
    int start = 0, end = int(d.size());
    while (start < end && (d[start] == ' ' || d[start] == '\t')) ++start;
    while (end > start && (d[end - 1] == ' ' || d[end - 1] == '\t')) --end;
    return end > start;
}

void OnboardingVoiceController::saveKey(const QString& provider) {
    std::string key = unicode::trimmed(keyDraft(provider).toStdString());
    if (key.empty() || keySaving(provider)) return;
    // Set before the keyring call, so that a second click returns above and a late read leaves
    // this entry alone.
    keys_[provider].saving = true;
    keyErrors_.erase(provider);
    ++revision_;
    Q_EMIT changed();
    // The keyring may take its time (a prompt, a service that hangs): the page stays live.
    KeychainStore::setLater(key, "realtime-api-key-" + provider.toStdString())
        .then(this, [this, provider](std::optional<std::string> failure) {
            auto& state = keys_[provider];
            state.saving = false;
            // A value here is the error text. The draft then stays for another try, and stored
            // keeps what it was.
            if (failure) {
                keyErrors_[provider] = QString::fromStdString(*failure);
            } else {
                state.stored = true;
                // On success the draft is emptied, so the key's text does not linger in the field,
                // and the provider's section opens.
                drafts_[provider] = QString();
                expanded_.insert(provider);
            }
            ++revision_;
            Q_EMIT changed();
        });
}

QString OnboardingVoiceController::keyError(const QString& provider) const {
    auto it = keyErrors_.find(provider);
    return it == keyErrors_.end() ? QString() : it->second;
}

}  // namespace kestrune
