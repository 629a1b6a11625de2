// Keys typed through the X server, each timed to its echo's pixels changing on the screen, as a
// user sees it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "XServerWatch.h"

namespace bench {

// Keys typed through the X server on a thread of their own: each waits for drawing over the cell
// the echo lands in, then for that cell's pixels to change.
class ScreenKeys {
public:
    ScreenKeys() : thread_([this] { loop(); }) {}
    ~ScreenKeys() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    bool ok() {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return ready_; });
        return ok_;
    }
    // Types one key whose echo lands in `cell` (screen coordinates); its latency goes to `sink`.
    void type(XServerWatch::Rect cell, std::vector<double>* sink) {
        {
            std::lock_guard lock(mutex_);
            cell_ = cell;
            sink_ = sink;
            pending_ = true;
            busy_ = true;
        }
        wake_.notify_all();
    }
    bool busy() {
        std::lock_guard lock(mutex_);
        return busy_;
    }

private:
    void loop() {
        XServerWatch x;
        const xcb_keycode_t key = x.ok() ? x.keycodeOf('a') : 0;
        {
            std::lock_guard lock(mutex_);
            ok_ = x.ok() && key != 0;
            ready_ = true;
        }
        wake_.notify_all();
        for (;;) {
            XServerWatch::Rect cell;
            std::vector<double>* sink = nullptr;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return quit_ || pending_; });
                if (quit_) return;
                pending_ = false;
                cell = cell_;
                sink = sink_;
            }
            if (ok_) {
                const std::string before = x.pixels(cell);
                x.drain();
                const auto at = std::chrono::steady_clock::now();
                x.typeKey(key);
                bool shown = x.watchDrawing(at + std::chrono::seconds(2), [&](const XServerWatch::Rect& r, std::chrono::steady_clock::time_point) {
                    return r.intersects(cell) && x.pixels(cell) != before;
                });
                if (shown) {
                    double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - at).count();
                    std::lock_guard lock(mutex_);
                    sink->push_back(took);
                }
            }
            std::lock_guard lock(mutex_);
            busy_ = false;
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    XServerWatch::Rect cell_;
    std::vector<double>* sink_ = nullptr;
    bool pending_ = false, busy_ = false, quit_ = false, ready_ = false, ok_ = false;
    std::thread thread_;
};

inline ScreenKeys& screenKeys() {
    static ScreenKeys keys;
    return keys;
}

}  // namespace bench
