#pragma once
// The pane area's worker-thread helper, shared by the controller's source files.
#include <QCoreApplication>
#include <QPointer>
#include <QScopeGuard>
#include <QThreadPool>

#include "PaneArea/MainPanelController.h"
#include "Platform/PoolWork.h"

namespace kestrune {

template <class Work, class Done>
void MainPanelController::offMain(Work work, Done done) {
    QPointer<MainPanelController> self(this);
    ++pendingWork_;
    Q_EMIT pendingWorkChanged();
    auto& pool = *QThreadPool::globalInstance();
    startGuarded(pool, "MainPanelController", [self, work = std::move(work), done = std::move(done)]() mutable {
        // Work that failed still ends, so the pane area never waits on it.
        auto failed = qScopeGuard([self] {
            QMetaObject::invokeMethod(QCoreApplication::instance(), [self] {
                if (!self) return;
                --self->pendingWork_;
                Q_EMIT self->pendingWorkChanged();
            }, Qt::QueuedConnection);
        });
        auto result = work();
        failed.dismiss();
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
