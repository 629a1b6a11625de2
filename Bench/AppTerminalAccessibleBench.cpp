// What the terminal's accessible text costs while a screen reader listens: the check a batch makes
// for what changed (the shown rows read as text, then compared row by row with the last reading),
// against the copy of the same rows a repaint of the whole screen takes, in one run. Screens of
// 30x80 and 60x200 full of coloured text; three kinds of change between two checks: none, one
// row (a prompt's echo) and a scroll of the whole screen (a flood). Medians of the rounds, in
// microseconds.
//
//   AppTerminalAccessibleBench [--rounds N]
#include <QGuiApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/TerminalAccessible.h"
#include "Platform/TerminalEmulator.h"
#include "Platform/TerminalRenderer.h"

#include "BenchSupport.h"

namespace {

using Clock = std::chrono::steady_clock;
using kestrune::TerminalEmulator;
using kestrune::TerminalScreenText;

double us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

std::string line(int n, int cols) {
    std::string s = "\x1b[3" + std::to_string(1 + n % 7) + "m" + std::to_string(n) + " ";
    while (static_cast<int>(s.size()) < cols - 2) s += static_cast<char>('a' + (s.size() + n) % 26);
    return s + "\x1b[0m\r\n";
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 400;
    for (int i = 1; i + 1 < argc; ++i)
        if (!std::strcmp(argv[i], "--rounds")) rounds = std::max(1, std::atoi(argv[i + 1]));
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    std::printf("terminal accessible text: the check per batch against a full repaint's copy, median of %d rounds (us)\n", rounds);
    std::printf("%-8s %-8s %12s %14s %8s %10s\n", "screen", "change", "check (us)", "repaint (us)", "ratio", "rows told");
    for (auto [rows, cols] : {std::pair{30, 80}, std::pair{60, 200}}) {
        for (const char* change : {"none", "one row", "scroll"}) {
            TerminalEmulator emulator(rows, cols);
            int n = 0;
            for (; n < rows + 5; ++n) emulator.feed(line(n, cols));
            TerminalScreenText last = TerminalScreenText::read(emulator, 0, rows, emulator.cursorRow(), emulator.cursorCol());
            std::vector<double> check, repaint;
            size_t changed = 0;
            for (int r = 0; r < rounds; ++r) {
                if (!std::strcmp(change, "one row")) emulator.feed("\r" + std::to_string(r) + "\x1b[K");
                else if (!std::strcmp(change, "scroll")) emulator.feed(line(n++, cols));
                auto t0 = Clock::now();
                TerminalScreenText now = TerminalScreenText::read(emulator, 0, rows, emulator.cursorRow(), emulator.cursorCol());
                const auto span = now.changedRows(last);
                auto t1 = Clock::now();
                const auto copy = kestrune::TerminalRenderer::capture(emulator, 0, 0, rows);
                auto t2 = Clock::now();
                changed += static_cast<size_t>(span.first >= 0 ? span.second - span.first + 1 : 0);
                if (copy.rows.size() != static_cast<size_t>(rows)) std::fprintf(stderr, "short copy\n");
                last = std::move(now);
                check.push_back(us(t1 - t0));
                repaint.push_back(us(t2 - t1));
            }
            const double c = bench::median(check), p = bench::median(repaint);
            std::printf("%-8s %-8s %12.1f %14.1f %8.2f %10.1f\n", (std::to_string(rows) + "x" + std::to_string(cols)).c_str(), change,
                        c, p, p > 0 ? c / p : 0.0, static_cast<double>(changed) / rounds);
        }
    }
    return 0;
}
