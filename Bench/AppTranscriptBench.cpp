// What transcript capture costs the GUI thread during a flood: 32 MiB of coloured lines of up to
// 200 columns, pushed in the daemon client's 16 KiB chunks by a reader thread into a pane's
// terminal host, whose drains feed them on the GUI thread as the attach stream's do, measured as
// the GUI thread's CPU time, in three hosts of the same run:
//   plain     no transcript context (a shell);
//   unread    a context but no memory server to post to (nothing consumes the lines);
//   captured  a context and a memory-server configuration (the lines are kept and posted).
// Runs alternate; medians are reported, with capture's share of the captured run's GUI time
// (the 5 % budget) and the unread run's extra time (which should be none), and the CPU of the
// other threads (the capture worker). The share is taken of parsing alone, without painting, so
// the figure is an upper bound of the real share.
//
//   AppTranscriptBench [--runs N] [--mib M]
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "Memory/MemoryServerConfig.h"
#include "Panes/TerminalFeedPump.h"
#include "Panes/TerminalHost.h"
#include "Support/AtomicFile.h"
#include "Support/JSON.h"

#include "BenchSupport.h"

namespace fs = std::filesystem;
using namespace kestrune;
using bench::median;

namespace {

double cpuSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}
double threadSeconds() { return cpuSeconds(CLOCK_THREAD_CPUTIME_ID); }
double processSeconds() { return cpuSeconds(CLOCK_PROCESS_CPUTIME_ID); }

// Lines of words in changing 256-colour and true-colour pens, up to 200 columns.
std::string flood(size_t bytes) {
    std::string out;
    out.reserve(bytes + 4096);
    for (int i = 0; out.size() < bytes; ++i) {
        int width = 60 + (i * 37) % 140;
        int col = 0;
        for (int w = 0; col < width; ++w) {
            int c = (i + w * 11) % 256;
            if (w % 3 == 2) out += "\x1b[38;2;" + std::to_string(c) + ";" + std::to_string(255 - c) + ";120m";
            else out += "\x1b[38;5;" + std::to_string(c) + "m";
            std::string word = "word" + std::to_string((i * 7 + w) % 1000);
            out += word + " ";
            col += int(word.size()) + 1;
        }
        out += "\x1b[0m\r\n";
    }
    return out;
}

// A host that never reaches a daemon: its transcript state is loaded as at any reattach, and the
// output is handed to it as the attach stream would.
std::unique_ptr<TerminalHost> makeHost(const std::string& id, bool withContext) {
    auto host = std::make_unique<TerminalHost>(QString::fromStdString(id));
    std::optional<TerminalTranscriptContext> context;
    if (withContext) context = TerminalTranscriptContext{id, "/work/project", id, std::nullopt, std::nullopt, "claude"};
    host->reattach(context);
    // The failed attach settles (the host marks itself exited); the loaded state stays.
    for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
    return host;
}

// GUI-thread seconds of the feed; `others` gets what the other threads spent meanwhile and in the
// second after (the capture worker finishing its queue).
double feed(TerminalHost& host, const std::string& bytes, std::vector<double>& others) {
    constexpr size_t chunk = 16384;
    double start = threadSeconds(), all = processSeconds();
    std::atomic<bool> pushed{false};
    TerminalFeedPump& pump = host.feedPump();
    std::thread reader([&] {
        for (size_t at = 0; at < bytes.size(); at += chunk) pump.push(std::string_view(bytes).substr(at, chunk));
        pushed = true;
    });
    // The event loop runs as the application's does, asleep while nothing is queued.
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (pushed && pump.bufferedBytes() == 0) loop.quit();
    });
    check.start(5);
    loop.exec();
    reader.join();
    // What the last drain queued (a hand-off to the capture worker) runs too.
    QCoreApplication::processEvents();
    double gui = threadSeconds() - start;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    others.push_back(processSeconds() - all - gui);
    return gui;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    size_t mib = 32;
    for (int i = 1; i + 1 < argc; ++i) {
        std::string a = argv[i];
        if (a == "--runs") runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--mib") mib = size_t(std::max(1, std::atoi(argv[++i])));
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    fs::path root = fs::temp_directory_path() / ("kestrune-transcript-bench-" + std::to_string(::getpid()));
    fs::create_directories(root / "home");
    // Everything the hosts read or write stays in the scratch folder, the memory server's
    // configuration included.
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"})
        qputenv(name, (root / "home").string().c_str());
    qputenv("KESTRUNE_ROOT", (root / "instance").string().c_str());
    qputenv("KESTRUNE_REZU_SOCKET", (root / "no-daemon.sock").string().c_str());
    QGuiApplication app(argc, argv);

    const std::string bytes = flood(mib << 20);
    // Posts go to a port nothing listens on: refused at once, off the GUI thread.
    Json settings = Json::object();
    settings["port"] = 9;
    settings["token"] = "transcript-bench-token-0123";
    settings["dbPath"] = (root / "m.db").string();
    const std::string config = encodeJSON(settings);

    std::vector<double> plain, unread, captured, plainOthers, unreadOthers, capturedOthers;
    for (int run = 0; run < runs; ++run) {
        std::error_code ec;
        fs::remove(MemoryServerConfig::defaultURL(), ec);
        auto a = makeHost("plain-" + std::to_string(run), false);
        auto b = makeHost("unread-" + std::to_string(run), true);
        (void)files::writeAtomically(MemoryServerConfig::defaultURL(), config);
        auto c = makeHost("captured-" + std::to_string(run), true);
        if (!c->capturesTranscript() || b->capturesTranscript() || a->capturesTranscript()) {
            std::fprintf(stderr, "the hosts did not take the intended transcript state\n");
            return 1;
        }
        // Alternate the order so that warm caches favour none of them.
        if (run % 2 == 0) {
            plain.push_back(feed(*a, bytes, plainOthers));
            unread.push_back(feed(*b, bytes, unreadOthers));
            captured.push_back(feed(*c, bytes, capturedOthers));
        } else {
            captured.push_back(feed(*c, bytes, capturedOthers));
            unread.push_back(feed(*b, bytes, unreadOthers));
            plain.push_back(feed(*a, bytes, plainOthers));
        }
        std::fprintf(stderr, "run %d: plain %.3f s, unread %.3f s, captured %.3f s\n", run + 1, plain.back(),
                     unread.back(), captured.back());
    }
    double p = median(plain), u = median(unread), c = median(captured);
    std::printf("GUI-thread CPU for %zu MiB (median of %d runs)\n", mib, runs);
    std::printf("  plain (no transcript)      %.3f s\n", p);
    std::printf("  unread (no memory server)  %.3f s  (%+.1f %% of plain)\n", u, 100.0 * (u - p) / p);
    std::printf("  captured                   %.3f s\n", c);
    std::printf("capture's share of the captured run: %.1f %% (budget 5 %%)\n", 100.0 * std::max(0.0, c - p) / c);
    std::printf("other threads (the capture worker): plain %.3f s, unread %.3f s, captured %.3f s\n",
                median(plainOthers), median(unreadOthers), median(capturedOthers));
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
