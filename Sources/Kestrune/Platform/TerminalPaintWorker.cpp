#include "Platform/TerminalPaintWorker.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <thread>

namespace kestrune {

struct TerminalPaintWorker::LaneRenderer {
    TerminalRenderer renderer;
    QFont font;
    bool fontSet = false;
};

// A shared painting thread. A worker is bound to one lane for its life, so its rows are only
// ever touched by that lane's thread, and the lane's renderer keeps its font between panes.
class TerminalPaintLane {
public:
    TerminalPaintLane() : thread_([this] { run(); }) {}

    // Each lane lives as long as the process: a lane thread may still hold fonts when the
    // application object goes, and ends with the process.
    static TerminalPaintLane& next() {
        static std::atomic<size_t> turn{0};
        auto& all = lanes();
        return *all[turn++ % all.size()];
    }

    // Painting ends for good before the fonts it uses go: with the application object, or at
    // exit for one never destroyed. Waits for the jobs in flight.
    static void stopAll() {
        for (TerminalPaintLane* lane : lanes()) {
            std::unique_lock lock(lane->mutex_);
            lane->stopping_ = true;
            lane->idle_.wait(lock, [&] { return lane->painting_ == nullptr; });
        }
    }

    void schedule(TerminalPaintWorker* worker) {
        {
            std::lock_guard lock(mutex_);
            if (worker->queued_ || stopping_) return;
            worker->queued_ = true;
            ready_.push_back(worker);
        }
        wake_.notify_one();
    }

    // After this the lane never touches `worker` again.
    void forget(TerminalPaintWorker* worker) {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [&] { return painting_ != worker; });
        // A job painted meanwhile may have queued the worker again.
        std::erase(ready_, worker);
        worker->queued_ = false;
    }

private:
    static std::array<TerminalPaintLane*, 2>& lanes() {
        static std::array<TerminalPaintLane*, 2> all = [] {
            // The font database's statics are made here first, so they outlive the exit handler.
            (void)QFontMetricsF(QFontDatabase::systemFont(QFontDatabase::FixedFont)).height();
            std::atexit(stopAll);
            if (QCoreApplication::instance()) qAddPostRoutine(stopAll);
            return std::array<TerminalPaintLane*, 2>{new TerminalPaintLane, new TerminalPaintLane};
        }();
        return all;
    }

    void run() {
        // Named so a profile or `top -H` tells painting from the GUI thread.
        pthread_setname_np(pthread_self(), "terminal-paint");
        // Made here, with the first job: fonts and their glyph caches belong to the thread that
        // uses them, and a job in flight is what the exit waits for.
        std::optional<TerminalPaintWorker::LaneRenderer> renderer;
        for (;;) {
            TerminalPaintWorker* worker = nullptr;
            {
                std::unique_lock lock(mutex_);
                // Once stopped the thread waits for good: ending it would destroy its fonts
                // while the application's own go.
                wake_.wait(lock, [&] { return !stopping_ && !ready_.empty(); });
                worker = ready_.front();
                ready_.pop_front();
                worker->queued_ = false;
                painting_ = worker;
            }
            // One job at a time, so a flooding pane never holds up the others of its lane.
            if (!renderer) renderer.emplace();
            if (worker->paintNext(*renderer)) schedule(worker);
            {
                std::lock_guard lock(mutex_);
                painting_ = nullptr;
            }
            idle_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::deque<TerminalPaintWorker*> ready_;
    TerminalPaintWorker* painting_ = nullptr;
    bool stopping_ = false;
    std::thread thread_;  // last: starts once everything above exists
};

TerminalPaintWorker::TerminalPaintWorker(std::function<void(const Done&)> finished)
    : finished_(std::move(finished)), lane_(TerminalPaintLane::next()) {}

TerminalPaintWorker::~TerminalPaintWorker() { lane_.forget(this); }

void TerminalPaintWorker::submit(Job job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    lane_.schedule(this);
}

TerminalPaintWorker::Done TerminalPaintWorker::paintHere(Job job) {
    // The GUI thread's own renderer and glyph caches; kept for the process's life, as the lanes'.
    static LaneRenderer* here = new LaneRenderer;
    return paint(*here, job);
}

TerminalPaintWorker::Shown TerminalPaintWorker::shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

bool TerminalPaintWorker::paintNext(LaneRenderer& lane) {
    Job job;
    bool more = false;
    {
        std::lock_guard lock(mutex_);
        if (jobs_.empty()) return false;
        job = std::move(jobs_.front());
        jobs_.pop_front();
        more = !jobs_.empty();
    }
    finished_(paint(lane, job));
    return more;
}

TerminalPaintWorker::Done TerminalPaintWorker::paint(LaneRenderer& lane, Job& job) {
    if (job.release) {
        rows_.clear();
        spares_.clear();
        serials_.clear();
        size_ = QSize();
        Done done;
        done.serial = job.serial;
        std::lock_guard lock(mutex_);
        shown_ = Shown();
        return done;
    }
    TerminalRenderer& renderer = lane.renderer;
    if (!lane.fontSet || job.font != lane.font) {
        renderer.setFont(job.font);
        lane.font = job.font;
        lane.fontSet = true;
    }
    const qreal ratio = job.devicePixelRatio > 0 ? job.devicePixelRatio : 1;
    const int cellHeight = renderer.cellHeight();
    const int rowCount = std::max(1, job.gridRows);
    const bool opaque = job.clearColor.alpha() == 255;
    const QImage::Format format = opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
    Done done;
    done.serial = job.serial;
    if (job.size != size_ || ratio != ratio_ || cellHeight != cellHeight_ || static_cast<int>(rows_.size()) != rowCount ||
        rows_.empty() || rows_.front().format() != format) {
        rows_.assign(static_cast<size_t>(rowCount), QImage());
        spares_.assign(static_cast<size_t>(rowCount), QImage());
        serials_.assign(static_cast<size_t>(rowCount), 0);
        for (int r = 0; r < rowCount; ++r) {
            const int top = r * cellHeight;
            const int height = r + 1 == rowCount ? std::max(cellHeight, job.size.height() - top) : cellHeight;
            QImage& image = rows_[static_cast<size_t>(r)];
            image = QImage(std::max(1, static_cast<int>(std::ceil(job.size.width() * ratio))),
                           std::max(1, static_cast<int>(std::ceil(height * ratio))), format);
            image.setDevicePixelRatio(ratio);
            image.fill(job.clearColor);
        }
        size_ = job.size;
        ratio_ = ratio;
        cellHeight_ = cellHeight;
        done.resized = true;
    }
    if (!done.resized && job.scroll > 0 && job.scroll < rowCount - 1) {
        // The rows keep their pixels and move up; the last image, which reaches to the item's
        // bottom, stays where it is and is painted again.
        auto move = [&](auto& perRow) { std::rotate(perRow.begin(), perRow.begin() + job.scroll, perRow.begin() + (rowCount - 1)); };
        move(rows_);
        move(spares_);
        move(serials_);
        done.moved = true;
    }
    const TerminalRenderer::Screen& screen = job.frame.screen;
    done.firstRow = std::clamp(screen.firstRow, 0, rowCount);
    done.endRow = std::clamp(screen.firstRow + static_cast<int>(screen.rows.size()), done.firstRow, rowCount);
    for (int r = done.firstRow; r < done.endRow; ++r) {
        QImage& image = rows_[static_cast<size_t>(r)];
        // The row is painted whole. An image still shown is kept and the row's other image
        // taken, which the frame before let go of once it showed this one: a fresh image per
        // row and frame cost its allocation, its first touch and a paint engine of its own.
        if (!image.isDetached()) {
            QImage& spare = spares_[static_cast<size_t>(r)];
            if (!spare.isDetached() || spare.size() != image.size() || spare.format() != image.format()) {
                spare = QImage(image.size(), image.format());
                spare.setDevicePixelRatio(image.devicePixelRatio());
            }
            std::swap(image, spare);
        }
        image.fill(job.clearColor);
        QPainter painter(&image);
        painter.translate(0, -r * cellHeight);
        renderer.paintRows(painter, job.frame, r, r + 1);
        serials_[static_cast<size_t>(r)] = ++rowsPainted_;
    }
    // Spares are kept only for rows that keep changing, as a flood's do.
    for (int r = 0; r < rowCount; ++r)
        if (r < done.firstRow || r >= done.endRow) spares_[static_cast<size_t>(r)] = QImage();
    {
        std::lock_guard lock(mutex_);
        shown_.rows = rows_;
        shown_.serials = serials_;
        shown_.cellHeight = cellHeight;
        shown_.cursorRow = screen.cursorRow;
        shown_.cursorCol = screen.cursorCol;
        shown_.serial = job.serial;
        shown_.opaque = opaque;
    }
    return done;
}

}  // namespace kestrune
