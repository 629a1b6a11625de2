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
#include <cstring>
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
        bands_.clear();
        spares_.clear();
        serials_.clear();
        size_ = QSize();
        rowCount_ = 0;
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
    const int bandCount = (rowCount + bandRows - 1) / bandRows;
    const bool opaque = job.clearColor.alpha() == 255;
    const QImage::Format format = opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
    Done done;
    done.serial = job.serial;
    if (job.size != size_ || ratio != ratio_ || cellHeight != cellHeight_ || rowCount_ != rowCount || bands_.empty() ||
        bands_.front().format() != format) {
        bands_.assign(static_cast<size_t>(bandCount), QImage());
        spares_.assign(static_cast<size_t>(bandCount), QImage());
        serials_.assign(static_cast<size_t>(bandCount), 0);
        for (int b = 0; b < bandCount; ++b) {
            const int top = b * bandRows * cellHeight;
            const int held = std::min(bandRows, rowCount - b * bandRows) * cellHeight;
            const int height = b + 1 == bandCount ? std::max(held, job.size.height() - top) : held;
            QImage& image = bands_[static_cast<size_t>(b)];
            image = QImage(std::max(1, static_cast<int>(std::ceil(job.size.width() * ratio))),
                           std::max(1, static_cast<int>(std::ceil(height * ratio))), format);
            image.setDevicePixelRatio(ratio);
            image.fill(job.clearColor);
        }
        size_ = job.size;
        ratio_ = ratio;
        cellHeight_ = cellHeight;
        rowCount_ = rowCount;
        done.resized = true;
    }
    // The rows keep their pixels and move up; the last row, which reaches to the item's bottom,
    // stays where it is and is painted again.
    const int scroll = !done.resized && job.scroll > 0 && job.scroll < rowCount - 1 ? job.scroll : 0;
    done.moved = scroll > 0;
    const TerminalRenderer::Screen& screen = job.frame.screen;
    done.firstRow = std::clamp(screen.firstRow, 0, rowCount);
    done.endRow = std::clamp(screen.firstRow + static_cast<int>(screen.rows.size()), done.firstRow, rowCount);
    // A row's lines in its band's image, in device pixels; the band's last reaches to its bottom.
    auto linesOf = [&](int row) {
        const int local = row % bandRows;
        const int height = bands_[static_cast<size_t>(row / bandRows)].height();
        const int top = std::min(height, static_cast<int>(std::lround(local * cellHeight * ratio)));
        const bool last = local + 1 == bandRows || row + 1 == rowCount;
        const int bottom = last ? height : std::min(height, static_cast<int>(std::lround((local + 1) * cellHeight * ratio)));
        return std::pair{top, bottom};
    };
    auto repainted = [&](int row) { return row >= done.firstRow && row < done.endRow; };
    // Bands in order: a row only ever takes the pixels of a row at or below it, whose band has
    // not been replaced yet.
    for (int b = 0; b < bandCount; ++b) {
        const int first = b * bandRows, end = std::min(rowCount, first + bandRows);
        const bool painted = first < done.endRow && end > done.firstRow;
        const bool moved = scroll > 0 && first < rowCount - 1;
        if (!painted && !moved) continue;
        QImage& image = bands_[static_cast<size_t>(b)];
        // An image still shown is kept and the band's other image taken, which the frame before
        // let go of once it showed this one: a fresh image per band and frame cost its
        // allocation, its first touch and a paint engine of its own. The rows not painted
        // again are copied into it.
        if (moved || !image.isDetached()) {
            QImage& spare = spares_[static_cast<size_t>(b)];
            if (!spare.isDetached() || spare.size() != image.size() || spare.format() != image.format()) {
                spare = QImage(image.size(), image.format());
                spare.setDevicePixelRatio(image.devicePixelRatio());
            }
            const auto bytes = static_cast<size_t>(image.bytesPerLine());
            for (int row = first; row < end; ++row) {
                if (repainted(row)) continue;
                const int from = row + scroll;
                // A row that came in with the scroll is in the job (the view sends it).
                if (scroll > 0 && from >= rowCount - 1) continue;
                const QImage& source = bands_[static_cast<size_t>(from / bandRows)];
                auto [top, bottom] = linesOf(row);
                auto [sourceTop, sourceBottom] = linesOf(from);
                const int lines = std::min(bottom - top, sourceBottom - sourceTop);
                for (int line = 0; line < lines; ++line)
                    std::memcpy(spare.scanLine(top + line), source.constScanLine(sourceTop + line), bytes);
            }
            std::swap(image, spare);
        }
        if (painted) {
            QPainter painter(&image);
            for (int row = std::max(first, done.firstRow); row < std::min(end, done.endRow); ++row) {
                auto [top, bottom] = linesOf(row);
                const QRectF strip(0, top / ratio, image.width() / ratio, (bottom - top) / ratio);
                painter.save();
                painter.setClipRect(strip);
                painter.setCompositionMode(QPainter::CompositionMode_Source);
                painter.fillRect(strip, job.clearColor);
                painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
                painter.translate(0, -first * cellHeight);
                renderer.paintRows(painter, job.frame, row, row + 1);
                painter.restore();
            }
        }
        serials_[static_cast<size_t>(b)] = ++bandsPainted_;
    }
    // Spares are kept only for bands that keep changing, as a flood's do.
    for (int b = 0; b < bandCount; ++b) {
        const int first = b * bandRows, end = std::min(rowCount, first + bandRows);
        if (!(first < done.endRow && end > done.firstRow) && scroll == 0) spares_[static_cast<size_t>(b)] = QImage();
    }
    {
        std::lock_guard lock(mutex_);
        shown_.bands = bands_;
        shown_.serials = serials_;
        shown_.cellHeight = cellHeight;
        shown_.rows = rowCount;
        shown_.cursorRow = screen.cursorRow;
        shown_.cursorCol = screen.cursorCol;
        shown_.serial = job.serial;
        shown_.opaque = opaque;
    }
    return done;
}

}  // namespace kestrune
