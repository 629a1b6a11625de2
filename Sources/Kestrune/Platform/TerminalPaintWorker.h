#pragma once
// Paints a terminal's frames on a thread of its own into a backing image, so the GUI thread never
// waits for glyph drawing: it hands over a copy of the damaged rows and shows the finished image.
// The image keeps the pixels of rows no job repainted.
#include <QColor>
#include <QFont>
#include <QImage>
#include <QSize>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "Platform/TerminalRenderer.h"

namespace kestrune {

class TerminalPaintWorker {
public:
    struct Job {
        TerminalRenderer::Frame frame;  // the rows to repaint, in frame.screen
        QSize size;                     // of the item, in logical pixels
        int gridRows = 0;               // the emulator's rows: below them the item is cleared
        qreal devicePixelRatio = 1;
        QFont font;
        QColor clearColor;  // behind every cell; its alpha is the terminal's opacity
        uint64_t serial = 0;
    };
    struct Done {
        int firstRow = 0, endRow = 0;  // the view rows repainted
        bool resized = false;          // a new image: everything in it was painted anew
        uint64_t serial = 0;
    };
    // What the finished image shows.
    struct Shown {
        QImage image;
        int cursorRow = -1, cursorCol = -1;
        uint64_t serial = 0;
    };

    // `finished` runs on the worker's thread after each job.
    explicit TerminalPaintWorker(std::function<void(const Done&)> finished);
    ~TerminalPaintWorker();
    TerminalPaintWorker(const TerminalPaintWorker&) = delete;
    TerminalPaintWorker& operator=(const TerminalPaintWorker&) = delete;

    void submit(Job job);
    // The last finished image (shares its pixels until the worker paints again).
    Shown shown() const;

private:
    void run();
    void paint(TerminalRenderer& renderer, Job& job);

    std::function<void(const Done&)> finished_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    Shown shown_;
    // The worker thread's own.
    QImage canvas_;
    QFont font_;
    bool fontSet_ = false;
    std::thread thread_;  // last: starts once everything above exists
};

}  // namespace kestrune
