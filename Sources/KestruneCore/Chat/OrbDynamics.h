#pragma once
// The speaking orb's motion: smoothed loudness, eased speech energy, and the mapping to scale,
// orbit speed and brightness. Time constants in seconds.
#include <string>

namespace kestrune {

struct OrbLevel {
    static constexpr double floorDB = -50, ceilDB = -12, attackTau = 0.05, releaseTau = 0.18;
    double level = 0;

    static double map(double rms);
    double update(double rms, double dt);
    void reset() { level = 0; }
    bool operator==(const OrbLevel&) const = default;
};

struct OrbEnergy {
    static constexpr double riseTau = 0.3, fallTau = 0.6;
    double start = 0, target = 0, tau = fallTau, since = 0;

    OrbEnergy(bool speaking, double at);
    double value(double at) const;
    void retarget(bool speaking, double at);
    bool operator==(const OrbEnergy&) const = default;
};

struct OrbMotion {
    static constexpr double tau = 0.5;
    double slowLevel = 0;

    explicit OrbMotion(double level = 0);
    void update(double rawLevel, double dt);
    static double scaleFactor(double energy, double slowLevel);
    static double orbitRate(double energy);
    static double brightness(double energy, double rawLevel);
    bool operator==(const OrbMotion&) const = default;
};

// The onboarding voice page's rules.
namespace OnboardingVoice {
enum class MicState { undetermined, authorized, denied };
MicState micState(int rawStatus);
std::string selectedRowID(const std::string& engine, const std::string& systemVoiceID, const std::string& cloudVoice);
std::string sectionID(const std::string& engine);
}  // namespace OnboardingVoice

}  // namespace kestrune
