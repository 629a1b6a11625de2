#pragma once
// The core's Scheduler on the Qt GUI event loop: core types post their work and their timers
// here, so their callbacks run on the GUI thread.
#include <QObject>
#include <QHash>
#include <QPointer>

#include "Support/Scheduler.h"

class QTimer;

namespace kestrune {

class QtScheduler final : public QObject, public Scheduler {
    Q_OBJECT
public:
    explicit QtScheduler(QObject* parent = nullptr);
    ~QtScheduler() override;
    static QtScheduler& shared();

    TaskID post(Task task) override;
    TaskID postAfter(Duration delay, Task task) override;
    // A posted event of high priority: it runs ahead of the tasks posted before it.
    void postFirst(Task task) override;
    void cancel(TaskID id) override;
    const Clock& clock() const override { return SystemClock::shared(); }

protected:
    bool event(QEvent* event) override;

private:
    QHash<TaskID, QTimer*> timers_;
    TaskID next_ = 1;
};

}  // namespace kestrune
