// Feed throughput of the terminal emulator against bare libvterm fed the same bytes, and the time
// to paint a full 200x60 screen of coloured text offscreen.
#include <QApplication>
#include <QImage>
#include <chrono>
#include <cstdio>
#include <string>
#include <vterm.h>

#include "Platform/TerminalEmulator.h"
#include "Platform/TerminalView.h"

namespace {

std::string mixedLog(size_t bytes) {
    std::string out;
    int i = 0;
    while (out.size() < bytes) {
        switch (i % 4) {
        case 0: out += "2026-12-16 12:00:00 INFO  compiled module " + std::to_string(i) + " in 12ms\r\n"; break;
        case 1: out += "\x1b[32mPASS\x1b[0m test_" + std::to_string(i) + " \x1b[1;33m(warn)\x1b[0m \x1b[38;5;208mcached\x1b[0m\r\n"; break;
        case 2: out += "\x1b[2K\r\x1b[36mprogress\x1b[0m [" + std::string(static_cast<size_t>(i % 40), '#') + "]\x1b[5D\x1b[1A\x1b[1B\r\n"; break;
        case 3: out += "\x1b[38;2;120;200;80mtruecolor line with \xe6\x97\xa5\xe6\x9c\xac and text\x1b[0m\r\n"; break;
        }
        ++i;
    }
    return out;
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
    const std::string log = mixedLog(64 << 20);
    const size_t chunk = 16384;

    auto t0 = std::chrono::steady_clock::now();
    {
        VTerm* vt = vterm_new(60, 200);
        vterm_set_utf8(vt, 1);
        VTermScreen* screen = vterm_obtain_screen(vt);
        static VTermScreenCallbacks cbs{};
        cbs.sb_pushline = [](int, const VTermScreenCell*, void*) { return 1; };
        vterm_screen_set_callbacks(screen, &cbs, nullptr);
        vterm_screen_set_damage_merge(screen, VTERM_DAMAGE_SCROLL);
        vterm_screen_reset(screen, 1);
        for (size_t off = 0; off < log.size(); off += chunk) {
            vterm_input_write(vt, log.data() + off, std::min(chunk, log.size() - off));
            vterm_screen_flush_damage(screen);
        }
        vterm_free(vt);
    }
    double bare = seconds(std::chrono::steady_clock::now() - t0);

    t0 = std::chrono::steady_clock::now();
    {
        kestrune::TerminalEmulator emulator(60, 200, 10000);
        for (size_t off = 0; off < log.size(); off += chunk)
            emulator.feed(std::string_view(log).substr(off, std::min(chunk, log.size() - off)));
    }
    double ours = seconds(std::chrono::steady_clock::now() - t0);
    double mb = static_cast<double>(log.size()) / (1 << 20);
    std::printf("feed: bare libvterm %.1f MiB/s, ours %.1f MiB/s (%.0f%% of bare; target >= 80%%)\n", mb / bare, mb / ours,
                100.0 * bare / ours);

    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    kestrune::TerminalView view;
    view.setSize(QSizeF(view.cellSize().width() * 200, view.cellSize().height() * 60));
    std::string screen;
    for (int r = 0; r < 60; ++r) {
        for (int c = 0; c < 200; ++c) screen += "\x1b[3" + std::to_string(c % 8) + "m" + static_cast<char>('a' + (c * 7 + r) % 26);
        if (r != 59) screen += "\r\n";
    }
    view.feed(screen);
    QImage image(view.size().toSize(), QImage::Format_ARGB32_Premultiplied);
    view.renderTo(&image);
    const int rounds = 50;
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) view.renderTo(&image);
    double paint = seconds(std::chrono::steady_clock::now() - t0) / rounds * 1000;
    std::printf("paint: full 200x60 coloured screen in %.2f ms (target < 4 ms)\n", paint);
    return 0;
}
