// The shapes of output a terminal floods with, made the same way on every run (no random source,
// no copied file): long coloured lines, short coloured ones, colour on every few characters, a
// compiler's build log and an agent's transcript. Lines end in "\n" as a program writes them; the
// terminal's line discipline makes "\r\n" of them (the feed bench does that itself).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct FloodShape {
    const char* name;
    const char* what;
    std::string (*make)(size_t bytes);
};

namespace shapes {

inline std::string num(long n) { return std::to_string(n); }

// A small fixed sequence of pseudo-random numbers: each shape draws its own, from its own seed.
struct Draw {
    uint32_t s;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    int below(int n) { return static_cast<int>(next() % static_cast<uint32_t>(n)); }
};

// Words in changing 256-colour and true-colour pens, 60 to 200 columns (2,942 lines a MiB).
inline std::string longLines(size_t bytes) {
    std::string out, line;
    for (int i = 0; out.size() < bytes; ++i) {
        line.clear();
        int width = 60 + (i * 37) % 140;
        int col = 0;
        for (int w = 0; col < width; ++w) {
            int c = (i + w * 11) % 256;
            if (w % 3 == 2) line += "\x1b[38;2;" + num(c) + ";" + num(255 - c) + ";120m";
            else line += "\x1b[38;5;" + num(c) + "m";
            std::string word = "word" + num((i * 7 + w) % 1000);
            line += word + " ";
            col += static_cast<int>(word.size()) + 1;
        }
        line += "\x1b[0m\n";
        out += line;
    }
    return out;
}

// Short lines, a few pen changes each, as a test runner or a linter prints (about 6,700 lines
// a MiB).
inline std::string shortLines(size_t bytes) {
    static const char* words[] = {"ok", "passed", "checking", "module", "result", "value", "cache", "done", "test", "line"};
    std::string out;
    Draw d{0x9e3779b9u};
    for (int i = 0; out.size() < bytes; ++i) {
        out += "\x1b[32m" + num(i % 1000) + "\x1b[0m ";
        out += "\x1b[1m" + std::string(words[i % 10]) + "\x1b[22m ";
        const int n = 10 + d.below(17);
        for (int w = 0; w < n; ++w) {
            if (w == n / 3) out += "\x1b[38;5;" + num(16 + (i + w) % 216) + "m";
            if (w == 2 * n / 3) out += "\x1b[39m";
            out += words[d.below(10)];
            out += ' ';
        }
        out += "\x1b[0m\n";
    }
    return out;
}

// A pen change every one to four characters, backgrounds too: a highlighted diff, a coloured
// progress bar, a rainbow.
inline std::string colourHeavy(size_t bytes) {
    std::string out;
    Draw d{0x85ebca6bu};
    for (int i = 0; out.size() < bytes; ++i) {
        const int width = 40 + d.below(120);
        for (int col = 0; col < width;) {
            const int c = d.below(256);
            switch (d.below(4)) {
            case 0: out += "\x1b[38;5;" + num(c) + "m"; break;
            case 1: out += "\x1b[38;2;" + num(c) + ";" + num((c * 3) % 256) + ";" + num(255 - c) + "m"; break;
            case 2: out += "\x1b[48;5;" + num(c) + "m"; break;
            default: out += "\x1b[" + num(30 + c % 8) + ";" + num(40 + (c / 8) % 8) + "m"; break;
            }
            const int run = 1 + d.below(4);
            for (int k = 0; k < run; ++k) out += static_cast<char>('!' + (c + k) % 94);
            col += run;
        }
        out += "\x1b[0m\n";
    }
    return out;
}

// A build: ninja's progress lines, the compiler's warnings with their source line and caret,
// a failed command's long line that wraps, the linker's lines.
inline std::string buildLog(size_t bytes) {
    static const char* dirs[] = {"Sources/Core/Support", "Sources/App/Panes", "Sources/App/Platform", "Tests/Core", "Sources/Daemon"};
    static const char* files[] = {"JSON", "Scheduler", "TerminalHost", "PaneArea", "Subprocess", "WorkspaceState", "Regex", "Log"};
    std::string out;
    Draw d{0xc2b2ae35u};
    const int total = 1800;
    for (int i = 0; out.size() < bytes; ++i) {
        const std::string dir = dirs[d.below(5)], file = files[d.below(8)] + num(i % 97);
        out += "[" + num(i % total + 1) + "/" + num(total) + "] Building CXX object " + dir + "/CMakeFiles/lib.dir/" + file + ".cpp.o\n";
        const int r = d.below(40);
        if (r < 3) {
            const int line = 10 + d.below(900), col = 1 + d.below(60);
            out += "\x1b[1m" + dir + "/" + file + ".cpp:" + num(line) + ":" + num(col) + ":\x1b[m \x1b[1;35mwarning: \x1b[m"
                   "unused variable '\x1b[1mcount" + num(i % 10) + "\x1b[m' [\x1b[1;35m-Wunused-variable\x1b[m]\n";
            out += "  " + num(line) + " |     int \x1b[1;35mcount" + num(i % 10) + "\x1b[m = values.size();\n";
            out += "      |         \x1b[1;35m^~~~~~\x1b[m\n";
        } else if (r == 3) {
            out += "\x1b[1m" + dir + "/" + file + ".cpp:" + num(d.below(500)) + ":5:\x1b[m \x1b[1;31merror: \x1b[m"
                   "no matching function for call to '\x1b[1mparse(std::string_view&, int)\x1b[m'\n";
            out += "FAILED: " + dir + "/CMakeFiles/lib.dir/" + file + ".cpp.o\n/usr/bin/c++ -DQT_CORE_LIB -DQT_GUI_LIB";
            for (int k = 0; k < 12; ++k) out += " -I/work/build/" + dir + "/include" + num(k) + " -isystem /usr/include/x86_64-linux-gnu/qt6/Qt" + files[k % 8];
            out += " -O2 -g -std=gnu++20 -o " + file + ".cpp.o -c " + dir + "/" + file + ".cpp\n";
        } else if (r == 4) {
            out += "[" + num(i % total + 1) + "/" + num(total) + "] Linking CXX executable bin/" + files[d.below(8)] + "Tests\n";
        }
    }
    return out;
}

// An agent's transcript as a terminal shows it: bullets and tree marks (UTF-8), true-colour and
// dim text, paragraphs wrapped at the pane's width, a diff on coloured backgrounds, a framed box,
// and a spinner line redrawn in place.
inline std::string agentTranscript(size_t bytes) {
    static const char* words[] = {"the", "pane", "reads", "status", "from", "its", "hook", "file", "and", "then", "updates",
                                  "row", "each", "turn", "ends", "with", "a", "reply", "test", "fixture", "renders", "output"};
    std::string out;
    Draw d{0x27d4eb2fu};
    auto sentence = [&](int n) {
        std::string s;
        for (int w = 0; w < n; ++w) {
            if (w) s += ' ';
            s += words[d.below(22)];
        }
        return s;
    };
    for (int turn = 0; out.size() < bytes; ++turn) {
        out += "\x1b[38;2;153;153;153m> \x1b[39m" + sentence(6 + d.below(8)) + "\n\n";
        for (int s = 0; s < 6; ++s) out += "\r\x1b[2K\x1b[38;2;215;119;87m\xe2\x9c\xbb\x1b[39m Thinking\xe2\x80\xa6 \x1b[2m(" + num(s) + "s \xc2\xb7 esc to interrupt)\x1b[22m";
        out += "\r\x1b[2K";
        out += "\x1b[38;2;255;255;255m\xe2\x8f\xba\x1b[39m ";
        // A paragraph wrapped at about 100 columns.
        int col = 2;
        for (int w = 0, n = 30 + d.below(60); w < n; ++w) {
            std::string word = words[d.below(22)];
            if (d.below(12) == 0) word = "\x1b[1m" + word + "\x1b[22m";
            else if (d.below(15) == 0) word = "\x1b[38;2;177;185;249m`" + word + "`\x1b[39m";
            if (col + 8 > 100) {
                out += "\n  ";
                col = 2;
            }
            out += word + " ";
            col += 8;
        }
        out += "\n\n";
        out += "\x1b[38;2;255;255;255m\xe2\x8f\xba\x1b[39m \x1b[1mUpdate\x1b[22m(Sources/App/Panes/File" + num(turn % 50) + ".cpp)\n";
        out += "  \xe2\x8e\xbf  \x1b[2mUpdated Sources/App/Panes/File" + num(turn % 50) + ".cpp with 3 additions and 2 removals\x1b[22m\n";
        for (int k = 0, n = 4 + d.below(8); k < n; ++k) {
            const int kind = d.below(3);
            const std::string lineNo = num(100 + k);
            if (kind == 0)
                out += "      " + lineNo + " \x1b[48;2;61;1;0m\x1b[38;2;220;90;90m-    " + sentence(5 + d.below(6)) + ";\x1b[K\x1b[0m\n";
            else if (kind == 1)
                out += "      " + lineNo + " \x1b[48;2;2;40;0m\x1b[38;2;80;200;120m+    " + sentence(5 + d.below(6)) + ";\x1b[K\x1b[0m\n";
            else out += "      " + lineNo + "      \x1b[2m" + sentence(4 + d.below(6)) + "\x1b[22m\n";
        }
        if (turn % 4 == 3) {
            std::string bar;
            for (int k = 0; k < 98; ++k) bar += "\xe2\x94\x80";
            out += "\x1b[38;2;136;136;136m\xe2\x95\xad" + bar + "\xe2\x95\xae\x1b[39m\n";
            for (int k = 0; k < 3; ++k) {
                std::string text = sentence(8);
                if (text.size() > 96) text.resize(96);
                out += "\x1b[38;2;136;136;136m\xe2\x94\x82\x1b[39m " + text + std::string(97 - text.size(), ' ') + "\x1b[38;2;136;136;136m\xe2\x94\x82\x1b[39m\n";
            }
            out += "\x1b[38;2;136;136;136m\xe2\x95\xb0" + bar + "\xe2\x95\xaf\x1b[39m\n";
        }
        out += "\n";
    }
    return out;
}

}  // namespace shapes

inline const std::vector<FloodShape>& floodShapes() {
    static const std::vector<FloodShape> all = {
        {"long", "long coloured lines", shapes::longLines},
        {"short", "short coloured lines", shapes::shortLines},
        {"colour", "a colour change every few characters", shapes::colourHeavy},
        {"build", "a compiler's build log", shapes::buildLog},
        {"agent", "an agent's transcript", shapes::agentTranscript},
    };
    return all;
}

// "\n" as the line discipline gives it to the terminal.
inline std::string asTerminalGetsIt(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Lines per MiB of a shape's text.
inline double linesPerMiB(const std::string& text) {
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    return text.empty() ? 0 : double(lines) * double(1 << 20) / double(text.size());
}

}  // namespace bench
