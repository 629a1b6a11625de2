#pragma once
// A screen reader's side of the accessibility bus for the benches: a python3-gi AT-SPI client (as
// the accessibility tests start one) that finds the application, reads its whole tree once (so
// every accessible object, the terminals' among them, is made, as a reader's review makes them),
// then listens to every object, window and focus event until it is told to stop, and counts them.
// It runs on the session bus of whoever starts it; the application must have its bridge on
// (QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1, what a running screen reader turns on).
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "BenchSupport.h"

namespace bench {

inline const char* screenReaderScript() {
    return R"PY(
import json, os, signal, sys
import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib

wanted, ready_path, count_path = sys.argv[1], sys.argv[2], sys.argv[3]
counts = {"events": 0, "nodes": 0, "terminals": 0}

def matches(app):
    pid = app.get_process_id()
    if wanted.startswith("pid:"):
        return pid == int(wanted[4:])
    try:
        return os.readlink("/proc/%d/exe" % pid).endswith("/" + wanted[4:])
    except OSError:
        return False

def walk(acc, depth=0):
    counts["nodes"] += 1
    if acc.get_role() == Atspi.Role.TERMINAL:
        counts["terminals"] += 1
        Atspi.Text.get_text(acc, 0, Atspi.Text.get_character_count(acc))
    if depth < 60:
        for i in range(acc.get_child_count()):
            child = acc.get_child_at_index(i)
            if child is not None:
                walk(child, depth + 1)

def heard(event):
    counts["events"] += 1

listener = Atspi.EventListener.new(heard)
loop = GLib.MainLoop()

def attach():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and matches(app):
            try:
                walk(app)
            except GLib.Error:
                return True
            for kind in ("object:", "window:", "focus:"):
                listener.register(kind)
            with open(ready_path, "w") as f:
                f.write(json.dumps(counts))
            return False
    return True

def stop(*_):
    with open(count_path, "w") as f:
        f.write(json.dumps(counts))
    loop.quit()
    return False

GLib.timeout_add(200, attach)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, stop)
loop.run()
)PY";
}

// The reader's command for the application `wanted` ("pid:N" or "exe:NAME"), its files in `folder`.
inline std::vector<std::string> screenReaderCommand(const std::filesystem::path& folder, const std::string& wanted) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "reader.py") << screenReaderScript();
    std::error_code ec;
    std::filesystem::remove(folder / "reader-ready", ec);
    std::filesystem::remove(folder / "reader-counts", ec);
    return {"/usr/bin/python3", (folder / "reader.py").string(), wanted, (folder / "reader-ready").string(),
            (folder / "reader-counts").string()};
}

// Whether the reader has read the application's tree and listens, waiting up to `seconds`; what
// it read ("{"events": 0, "nodes": N, "terminals": T}") when it has.
inline std::optional<std::string> screenReaderReady(const std::filesystem::path& folder, double seconds = 60) {
    using namespace std::chrono_literals;
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        if (auto text = readFile((folder / "reader-ready").string()); text && !text->empty()) return text;
        if (std::chrono::steady_clock::now() >= until) return std::nullopt;
        std::this_thread::sleep_for(100ms);
    }
}

// The reader's counts once it has stopped (SIGTERM makes it write them).
inline std::string screenReaderCounts(const std::filesystem::path& folder) {
    using namespace std::chrono_literals;
    for (int i = 0; i < 50; ++i) {
        if (auto text = readFile((folder / "reader-counts").string()); text && !text->empty()) return *text;
        std::this_thread::sleep_for(100ms);
    }
    return "{}";
}

}  // namespace bench
