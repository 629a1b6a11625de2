#pragma once
// Paints a terminal's frames off the GUI thread, so the GUI thread never waits for glyph drawing:
// it hands over a copy of the damaged rows and shows the finished images. Each band of a few rows
// has an image of its own (the last one reaches to the item's bottom), so a frame shows and
// uploads only the bands that changed; rows no job repainted keep their pixels. A band rather
// than a row: the window's renderer walks every image of every shown terminal in each frame
// (a status dot's as much as a flood's) and its cost grows faster than their number, while a
// band repainted for one row costs little more than the row. Every terminal's worker paints on
// one of a few shared threads: fonts, glyph caches and allocator arenas belong to the thread
// that uses them, and a thread per pane multiplied them by the panes.
#include <QColor>
#include <QFont>
#include <QImage>
#include <QSize>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "Platform/TerminalRenderer.h"

namespace kestrune {

class TerminalPaintLane;

class TerminalPaintWorker {
public:
    struct Job {
        TerminalRenderer::Frame frame;  // the rows to repaint, in frame.screen
        QSize size;                     // of the item, in logical pixels
        int gridRows = 0;               // the emulator's rows: the last also covers the rest below
        qreal devicePixelRatio = 1;
        QFont font;
        QColor clearColor;  // behind every cell; its alpha is the terminal's opacity
        uint64_t serial = 0;
        // The rows moved up this many since the job before: the images move with them. The
        // rows that came in, the last row and the rows with the old and new cursor are in
        // frame.screen.
        int scroll = 0;
        // Paints nothing: lets go of every image (a hidden terminal keeps none); the next job
        // paints every row anew.
        bool release = false;
    };
    struct Done {
        int firstRow = 0, endRow = 0;  // the view rows repainted
        bool resized = false;          // new images: every row was painted anew
        bool moved = false;            // the images moved with a scroll
        uint64_t serial = 0;
    };
    // Rows a band's image holds (the last band may hold fewer).
    static constexpr int bandRows = 8;
    // What the finished images show.
    struct Shown {
        std::vector<QImage> bands;      // one per band of view rows, in logical pixels top-down
        std::vector<uint64_t> serials;  // per band, which paint its image holds (one number per band painted)
        int cellHeight = 0;
        int rows = 0;  // the view rows the bands hold
        int cursorRow = -1, cursorCol = -1;
        uint64_t serial = 0;
        bool opaque = true;
    };

    // `finished` runs on the worker's thread after each job.
    explicit TerminalPaintWorker(std::function<void(const Done&)> finished);
    ~TerminalPaintWorker();
    TerminalPaintWorker(const TerminalPaintWorker&) = delete;
    TerminalPaintWorker& operator=(const TerminalPaintWorker&) = delete;

    void submit(Job job);
    // GUI thread, with no job of this worker queued or being painted: paints the job here and
    // now, for a small repaint that should not wait for a paint thread to wake (a typed key's
    // echo). Nothing is called back.
    Done paintHere(Job job);
    // The last finished images (they share their pixels until the worker paints a row again).
    Shown shown() const;

private:
    friend class TerminalPaintLane;
    struct LaneRenderer;
    // On the lane's thread: paints the oldest job; true when more wait.
    bool paintNext(LaneRenderer& lane);
    Done paint(LaneRenderer& lane, Job& job);

    std::function<void(const Done&)> finished_;
    TerminalPaintLane& lane_;
    bool queued_ = false;  // guarded by the lane
    mutable std::mutex mutex_;
    std::deque<Job> jobs_;
    Shown shown_;
    // Touched only by the lane's thread.
    std::vector<QImage> bands_;
    std::vector<QImage> spares_;  // per band, the image shown before bands_'s
    std::vector<uint64_t> serials_;
    uint64_t bandsPainted_ = 0;
    int rowCount_ = 0;
    QSize size_;
    qreal ratio_ = 0;
    int cellHeight_ = 0;
};

}  // namespace kestrune
