/*
 * Turns WAV bytes into interleaved float samples, and 16-bit samples back into WAV bytes. decode
 * walks the chunks of a file and yields a PCMAudio; monoInt16 averages and resamples such audio
 * into mono 16-bit samples, a form that encode16 can wrap in a header; rms measures the level of a
 * run of samples. The functions share no state, so the data passed between them is all that ties
 * them together.
 */
#include "Voice/WavAudio.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kestrune::WavAudio {

namespace {
// Built byte by byte, so the result depends neither on the host's byte order nor on the alignment
// of p.
uint32_t le32(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }
void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}
void put16(std::string& out, uint16_t v) {
    out.push_back(char(v & 0xFF));
    out.push_back(char(v >> 8));
}
}  // namespace

std::optional<PCMAudio> decode(std::string_view bytes) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    if (bytes.size() < 12 || std::memcmp(b, "RIFF", 4) != 0 || std::memcmp(b + 8, "WAVE", 4) != 0) return std::nullopt;
    size_t pos = 12;
    int format = 0, channels = 0, rate = 0, bits = 0;
    bool haveFormat = false;
    while (pos + 8 <= bytes.size()) {
        const uint32_t size = le32(b + pos + 4);
        const size_t body = pos + 8;
        // The header may claim more bytes than are left, so a cut-off last chunk is decoded as far
        // as it goes. The loop condition keeps body within the input, so the subtraction cannot
        // wrap.
        const size_t available = std::min<size_t>(size, bytes.size() - body);
        if (std::memcmp(b + pos, "fmt ", 4) == 0 && available >= 16) {
            format = le16(b + body);
            channels = le16(b + body + 2);
            rate = int(le32(b + body + 4));
            bits = le16(b + body + 14);
            // The sub-format is a GUID whose first two bytes carry the plain format code, hence
            // the 26 bytes needed.
            if (format == 0xFFFE && available >= 26) format = le16(b + body + 24);  // extensible: the sub-format
            haveFormat = true;
        } else if (std::memcmp(b + pos, "data", 4) == 0 && haveFormat) {
            if (channels <= 0 || rate <= 0) return std::nullopt;
            const int width = bits / 8;
            const bool isFloat = format == 3 && (bits == 32 || bits == 64);
            const bool isInt = format == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
            if (!isFloat && !isInt) return std::nullopt;
            PCMAudio out;
            out.sampleRate = rate;
            out.channels = channels;
            // Keeps whole frames only: 11 bytes of 16-bit stereo give 5 samples, then 2 frames, so
            // 4 samples.
            const size_t count = available / size_t(width) / size_t(channels) * size_t(channels);
            out.samples.resize(count);
            const unsigned char* d = b + body;
            for (size_t i = 0; i < count; ++i, d += width) {
                float v = 0;
                // Float input is taken as it is, even beyond -1...1. Integers are divided by the
                // size of their negative range: 16-bit -32768 becomes -1.0 and 32767 stays just
                // below 1. 8-bit is unsigned with silence at 128. 24-bit is loaded into the top
                // three bytes and shifted down so that the sign is extended.
                if (isFloat && bits == 32) std::memcpy(&v, d, 4);
                else if (isFloat) {
                    double dv;
                    std::memcpy(&dv, d, 8);
                    v = float(dv);
                } else if (bits == 8) v = (float(d[0]) - 128.0f) / 128.0f;
                else if (bits == 16) v = float(int16_t(le16(d))) / 32768.0f;
                else if (bits == 24) v = float(int32_t(uint32_t(d[0]) << 8 | uint32_t(d[1]) << 16 | uint32_t(d[2]) << 24) >> 8) / 8388608.0f;
                else v = float(double(int32_t(le32(d))) / 2147483648.0);
                out.samples[i] = v;
            }
            return out;
        }
        // Chunks are padded to an even length: a size of 5 moves 6 bytes past the body.
        pos = body + size + (size & 1);
    }
    return std::nullopt;
}

std::string encode16(const std::vector<int16_t>& samples, int sampleRate, int channels) {
    const uint32_t dataSize = uint32_t(samples.size() * 2);
    std::string out = "RIFF";
    // The RIFF size leaves out its own 8 bytes: 4 for WAVE, 24 for the format chunk and 8 for the
    // data header make 36.
    put32(out, 36 + dataSize);
    out += "WAVEfmt ";
    put32(out, 16);
    put16(out, 1);
    put16(out, uint16_t(channels));
    put32(out, uint32_t(sampleRate));
    put32(out, uint32_t(sampleRate * channels * 2));
    put16(out, uint16_t(channels * 2));
    put16(out, 16);
    out += "data";
    put32(out, dataSize);
    for (int16_t s : samples) put16(out, uint16_t(s));
    return out;
}

std::vector<int16_t> monoInt16(const PCMAudio& audio, int sampleRate) {
    const size_t frames = audio.frames();
    std::vector<float> mono(frames);
    for (size_t f = 0; f < frames; ++f) {
        float sum = 0;
        for (int c = 0; c < audio.channels; ++c) sum += audio.samples[f * size_t(audio.channels) + size_t(c)];
        mono[f] = sum / float(audio.channels);
    }
    std::vector<int16_t> out;
    if (frames == 0 || audio.sampleRate <= 0) return out;
    // Source frames per output frame. From 48000 to 32000 it is 1.5, so output 1 reads halfway
    // between frames 1 and 2.
    const double step = double(audio.sampleRate) / sampleRate;
    const size_t count = size_t(double(frames) / step);
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const double at = double(i) * step;
        const size_t k = size_t(at);
        const double frac = at - double(k);
        // Both indexes stop at the last frame, so the tail repeats it instead of reading past the
        // end.
        const float a = mono[std::min(k, frames - 1)], c = mono[std::min(k + 1, frames - 1)];
        // Clamped because float files may exceed the range, which would overflow int16_t below.
        const double v = std::clamp(double(a) + (double(c) - double(a)) * frac, -1.0, 1.0);
        out.push_back(int16_t(std::lround(v * 32767.0)));
    }
    return out;
}

float rms(const float* samples, size_t count, size_t stride) {
    if (count == 0) return 0;
    double sum = 0;
    // A stride equal to the channel count measures one channel of interleaved audio; count is then
    // in frames.
    for (size_t i = 0; i < count; ++i) sum += double(samples[i * stride]) * samples[i * stride];
    return float(std::sqrt(sum / double(count)));
}

}  // namespace kestrune::WavAudio
