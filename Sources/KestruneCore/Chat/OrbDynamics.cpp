/*
 * Eases values exponentially, so the motion follows elapsed time rather than the number of
 * updates. OrbLevel and OrbMotion advance a stored value by each dt, while OrbEnergy stores where
 * and when a change began and computes its value for a given time. The last functions turn a
 * microphone status and voice settings into a state and row or section keys.
 */
#include "Chat/OrbDynamics.h"

#include <cmath>

namespace kestrune {

namespace {
double clamp01(double x) {
    // NaN fails both comparisons below and would otherwise pass through.
    if (std::isnan(x)) return 0;
    return x < 0 ? 0 : (x > 1 ? 1 : x);
}
}  // namespace

double OrbLevel::map(double rms) {
    if (!(rms > 0)) return 0;
    // An rms of 0.1 is -20 dB, so (-20 + 50) / 38 gives about 0.79.
    return clamp01((20 * std::log10(rms) - floorDB) / (ceilDB - floorDB));
}

double OrbLevel::update(double rms, double dt) {
    const double target = map(rms);
    const double t = level < target ? attackTau : releaseTau;
    const double d = dt >= 0 ? dt : 0;  // NaN fails the comparison too
    level = level + (target - level) * (1 - std::exp(-d / t));
    return level;
}

OrbEnergy::OrbEnergy(bool speaking, double at)
    : start(speaking ? 1 : 0), target(speaking ? 1 : 0), tau(speaking ? riseTau : fallTau), since(at) {}

double OrbEnergy::value(double at) const { return target + (start - target) * std::exp(-std::max(at - since, 0.0) / tau); }

void OrbEnergy::retarget(bool speaking, double at) {
    const double next = speaking ? 1 : 0;
    // Repeating the current target must not restart the easing.
    if (next == target) return;
    // Must run first, since value reads the old target, tau and since; this keeps the curve free
    // of jumps.
    start = value(at);
    target = next;
    tau = speaking ? riseTau : fallTau;
    since = at;
}

OrbMotion::OrbMotion(double level) : slowLevel(clamp01(level)) {}

void OrbMotion::update(double rawLevel, double dt) {
    if (!(dt > 0)) return;
    slowLevel = slowLevel + (clamp01(rawLevel) - slowLevel) * (1 - std::exp(-dt / tau));
}

double OrbMotion::scaleFactor(double energy, double slow) { return (1 + 0.08 * energy) * (1 + 0.1 * clamp01(slow)); }
double OrbMotion::orbitRate(double energy) { return 0.09 + 0.42 * energy; }
double OrbMotion::brightness(double energy, double rawLevel) { return 0.44 + 0.56 * energy + 0.18 * clamp01(rawLevel); }

namespace OnboardingVoice {

MicState micState(int rawStatus) {
    if (rawStatus == 3) return MicState::authorized;
    if (rawStatus == 0) return MicState::undetermined;
    return MicState::denied;
}

std::string selectedRowID(const std::string& engine, const std::string& systemVoiceID, const std::string& cloudVoice) {
    if (engine == "kokoro") return "kokoro";
    if (engine == "grok" || engine == "openai") return engine + ":" + cloudVoice;
    return "avspeech:" + systemVoiceID;
}

std::string sectionID(const std::string& engine) {
    if (engine == "kokoro" || engine == "grok" || engine == "openai") return engine;
    return "avspeech";
}

}  // namespace OnboardingVoice

}  // namespace kestrune
