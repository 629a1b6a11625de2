#pragma once
// WAV files in memory: decoding any PCM or float WAV into float samples, and writing 16-bit PCM.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

struct PCMAudio {
    int sampleRate = 0;
    int channels = 0;
    std::vector<float> samples;  // interleaved, -1...1
    size_t frames() const { return channels > 0 ? samples.size() / size_t(channels) : 0; }
    double seconds() const { return sampleRate > 0 ? double(frames()) / sampleRate : 0; }
};

namespace WavAudio {
// None for anything but a RIFF/WAVE file with a PCM (8, 16, 24, 32-bit) or float (32, 64-bit) data chunk.
std::optional<PCMAudio> decode(std::string_view bytes);
std::string encode16(const std::vector<int16_t>& samples, int sampleRate, int channels = 1);
// Mono, linearly resampled, as 16-bit samples.
std::vector<int16_t> monoInt16(const PCMAudio& audio, int sampleRate);
float rms(const float* samples, size_t count, size_t stride = 1);
}  // namespace WavAudio

}  // namespace kestrune
