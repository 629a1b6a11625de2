// How fast the pane's emulator takes a program's output, beside libvterm's own screen layer fed
// the same bytes in the same run: coloured build-log lines (several SGRs each) and plain text,
// in 64 KiB writes on a 200x60 screen, and the terminal bench's shapes. Prints the median of
// alternating runs.
//
//   AppTerminalFeedBench [runs] [a word of the loads to run, say "shape short"]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <vterm.h>

#include "BenchSupport.h"
#include "FloodShapes.h"
#include "Platform/TerminalEmulator.h"

namespace {

using bench::median;
using bench::ms;

std::string colouredLog(size_t bytes) {
    std::string out;
    for (int i = 0; out.size() < bytes; ++i) {
        out += "\x1b[1;32m[" + std::to_string(i % 100) + "%]\x1b[0m Building \x1b[36mCXX\x1b[0m object \x1b[33mSources/Part" +
               std::to_string(i) + ".cpp\x1b[0m \x1b[38;5;" + std::to_string(16 + i % 200) + "m-O2 -g\x1b[m and some words\r\n";
    }
    return out;
}

std::string plainText(size_t bytes) {
    std::string out;
    for (int i = 0; out.size() < bytes; ++i) out += "row " + std::to_string(i) + " of plain output, with some words after it\r\n";
    return out;
}

// The terminal bench's flood: words in changing 256-colour and true-colour pens, up to 200 columns.
std::string floodLines(size_t bytes, bool text, bool pens) {
    std::string out;
    for (int i = 0; out.size() < bytes; ++i) {
        int width = 60 + (i * 37) % 140;
        int col = 0;
        for (int w = 0; col < width; ++w) {
            int c = (i + w * 11) % 256;
            if (pens) {
                if (w % 3 == 2) out += "\x1b[38;2;" + std::to_string(c) + ";" + std::to_string(255 - c) + ";120m";
                else out += "\x1b[38;5;" + std::to_string(c) + "m";
            }
            std::string word = "word" + std::to_string((i * 7 + w) % 1000);
            if (text) out += word + " ";
            col += static_cast<int>(word.size()) + 1;
        }
        out += pens ? "\x1b[0m\r\n" : "\r\n";
    }
    return out;
}

constexpr size_t kChunk = 64 * 1024;

double feedOurs(const std::string& data) {
    kestrune::TerminalEmulator t(60, 200);
    auto start = std::chrono::steady_clock::now();
    for (size_t at = 0; at < data.size(); at += kChunk) t.feed(std::string_view(data).substr(at, kChunk));
    return ms(start);
}

double feedLibvterm(const std::string& data) {
    VTerm* vt = vterm_new(60, 200);
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    auto start = std::chrono::steady_clock::now();
    for (size_t at = 0; at < data.size(); at += kChunk)
        vterm_input_write(vt, data.data() + at, std::min(kChunk, data.size() - at));
    double took = ms(start);
    vterm_free(vt);
    return took;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    // With a second argument, only the loads whose name holds it (to profile one).
    const std::string only = argc > 2 ? argv[2] : "";
    const size_t size = 32u << 20;
    const double mib = double(size) / double(1 << 20);
    // Made one at a time, when run.
    struct Load {
        std::string name;
        std::function<std::string()> make;
    };
    std::vector<Load> loads = {{"coloured build-log lines", [&] { return colouredLog(size); }},
                               {"plain text", [&] { return plainText(size); }},
                               {"flood lines", [&] { return floodLines(size, true, true); }},
                               {"flood's text alone", [&] { return floodLines(size, true, false); }},
                               {"flood's pens alone", [&] { return floodLines(size, false, true); }}};
    // The terminal bench's shapes, as the terminal gets them.
    for (const auto& shape : bench::floodShapes())
        loads.push_back({std::string("shape ") + shape.name + " (" + shape.what + ")",
                         [&shape, size] { return bench::asTerminalGetsIt(shape.make(size)); }});
    std::printf("%.0f MiB each at 200x60 in 64 KiB writes, median of %d alternating runs\n", mib, runs);
    for (const auto& load : loads) {
        if (load.name.find(only) == std::string::npos) continue;
        const std::string data = load.make();
        std::vector<double> ours, reference;
        for (int i = 0; i < runs; ++i) {
            reference.push_back(feedLibvterm(data));
            ours.push_back(feedOurs(data));
        }
        const double o = median(ours), r = median(reference);
        std::printf("%s: emulator %.1f MiB/s, libvterm's screen %.1f MiB/s, emulator/libvterm time %.2f\n", load.name.c_str(),
                    mib / (o / 1000), mib / (r / 1000), o / r);
    }
    return 0;
}
