#include "Platform/TerminalPaintWorker.h"

#include <QPainter>
#include <cmath>

namespace kestrune {

TerminalPaintWorker::TerminalPaintWorker(std::function<void(const Done&)> finished)
    : finished_(std::move(finished)), thread_([this] { run(); }) {}

TerminalPaintWorker::~TerminalPaintWorker() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void TerminalPaintWorker::submit(Job job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

TerminalPaintWorker::Shown TerminalPaintWorker::shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

void TerminalPaintWorker::run() {
    // Made here: fonts and their glyph caches belong to the thread that uses them.
    TerminalRenderer renderer;
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            if (stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        paint(renderer, job);
    }
}

void TerminalPaintWorker::paint(TerminalRenderer& renderer, Job& job) {
    if (!fontSet_ || job.font != font_) {
        renderer.setFont(job.font);
        font_ = job.font;
        fontSet_ = true;
    }
    const qreal dpr = job.devicePixelRatio > 0 ? job.devicePixelRatio : 1;
    const QSize pixels(std::max(1, static_cast<int>(std::ceil(job.size.width() * dpr))),
                       std::max(1, static_cast<int>(std::ceil(job.size.height() * dpr))));
    Done done;
    done.serial = job.serial;
    if (canvas_.size() != pixels || canvas_.devicePixelRatio() != dpr) {
        canvas_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        canvas_.setDevicePixelRatio(dpr);
        canvas_.fill(job.clearColor);
        done.resized = true;
    }
    const TerminalRenderer::Screen& screen = job.frame.screen;
    done.firstRow = screen.firstRow;
    done.endRow = screen.firstRow + static_cast<int>(screen.rows.size());
    {
        // Detaches from the image on show, if it is still shown.
        QPainter painter(&canvas_);
        const int top = done.firstRow * renderer.cellHeight();
        // The last row also clears the part of the item below the grid.
        const int bottom = done.endRow >= job.gridRows ? std::max(job.size.height(), done.endRow * renderer.cellHeight())
                                                       : done.endRow * renderer.cellHeight();
        const QRect area(0, top, job.size.width(), bottom - top);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(area, job.clearColor);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        renderer.paintRows(painter, job.frame);
    }
    {
        std::lock_guard lock(mutex_);
        shown_.image = canvas_;
        shown_.cursorRow = screen.cursorRow;
        shown_.cursorCol = screen.cursorCol;
        shown_.serial = job.serial;
    }
    finished_(done);
}

}  // namespace kestrune
