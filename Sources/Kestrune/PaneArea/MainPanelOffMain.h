#pragma once
// The pane area's worker-thread helper, shared by the controller's source files.
#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#include "PaneArea/MainPanelController.h"

namespace kestrune {

template <class Work, class Done>
void MainPanelController::offMain(Work work, Done done) {
    QPointer<MainPanelController> self(this);
    ++pendingWork_;
    Q_EMIT pendingWorkChanged();
    QThreadPool::globalInstance()->start([self, work = std::move(work), done = std::move(done)]() mutable {
        auto result = work();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, done = std::move(done), result = std::move(result)]() mutable {
                if (!self) return;
                --self->pendingWork_;
                done(std::move(result));
                Q_EMIT self->pendingWorkChanged();
            },
            Qt::QueuedConnection);
    });
}

}  // namespace kestrune
