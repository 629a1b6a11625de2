/*
 * Runs mono audio through WebRTC's processing in 10 ms frames. played() feeds the loudspeaker
 * signal as the echo reference, and process() cleans a microphone frame in place. Both write to
 * the same scratch buffer, so their calls must not overlap.
 */
#include "Platform/VoiceProcessingStage.h"

#include <memory>
#include <vector>

#include <webrtc/modules/audio_processing/include/audio_processing.h>

namespace kestrune::media {
namespace {

class WebRTCStage final : public VoiceProcessing {
public:
    WebRTCStage(std::unique_ptr<webrtc::AudioProcessing> apm, int sampleRate)
        : apm_(std::move(apm)), config_(sampleRate, 1), scratch_(config_.num_frames()) {}

    size_t frameSamples() const override { return config_.num_frames(); }

    void played(const float* frame) override {
        const float* in[1] = {frame};
        float* out[1] = {scratch_.data()};
        // Only the processor's own record of the reference matters; the output written to scratch_
        // is dropped.
        apm_->ProcessReverseStream(in, config_, config_, out);
    }

    bool process(float* frame) override {
        // The delay is found by the stage itself; this is only where its search starts.
        apm_->set_stream_delay_ms(startingDelayMs);
        const float* in[1] = {frame};
        float* out[1] = {scratch_.data()};
        // Output goes to scratch_ first, so a failure leaves the caller's frame as it was.
        if (apm_->ProcessStream(in, config_, config_, out) != webrtc::AudioProcessing::kNoError) return false;
        std::copy(scratch_.begin(), scratch_.end(), frame);
        return true;
    }

private:
    // About the capture buffer's length plus the output's.
    static constexpr int startingDelayMs = 120;
    // Matches the new in makeVoiceProcessing(); the pointer is dead after this call.
    void release() override { delete this; }
    std::unique_ptr<webrtc::AudioProcessing> apm_;
    // Must stay declared before scratch_, which takes its size from it during construction.
    webrtc::StreamConfig config_;
    std::vector<float> scratch_;
};

}  // namespace

VoiceProcessing* makeVoiceProcessing(int sampleRate) {
    // A multiple of 100 gives a whole number of samples per 10 ms: 44100 gives 441, while 22050
    // leaves a remainder of 50 and is refused.
    if (sampleRate < 8000 || sampleRate > 48000 || sampleRate % 100 != 0) return nullptr;
    webrtc::Config config;
    // Speakers and microphones of a desktop: a long room echo and a delay no one measures.
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(config));
    if (!apm) return nullptr;
    apm->high_pass_filter()->Enable(true);
    apm->echo_cancellation()->enable_drift_compensation(false);
    apm->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kHighSuppression);
    apm->echo_cancellation()->Enable(true);
    apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh);
    apm->noise_suppression()->Enable(true);
    return new WebRTCStage(std::move(apm), sampleRate);
}

}  // namespace kestrune::media
