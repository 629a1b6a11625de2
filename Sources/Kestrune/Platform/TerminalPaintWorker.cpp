#include "Platform/TerminalPaintWorker.h"

#include <QPainter>
#include <algorithm>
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
    const TerminalRenderer::Screen& screen = job.frame.screen;
    done.firstRow = std::clamp(screen.firstRow, 0, rowCount);
    done.endRow = std::clamp(screen.firstRow + static_cast<int>(screen.rows.size()), done.firstRow, rowCount);
    for (int r = done.firstRow; r < done.endRow; ++r) {
        QImage& image = rows_[static_cast<size_t>(r)];
        // Detaches from the image on show, if it is still shown.
        QPainter painter(&image);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(QRectF(QPointF(0, 0), QSizeF(image.size()) / ratio), job.clearColor);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.translate(0, -r * cellHeight);
        renderer.paintRows(painter, job.frame, r, r + 1);
        serials_[static_cast<size_t>(r)] = job.serial;
    }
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
    finished_(done);
}

}  // namespace kestrune
