#include "Platform/QtScheduler.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>

#include "Support/ThreadHandOff.h"

namespace kestrune {

namespace {

class QtSchedulerTaskEvent final : public QEvent {
public:
    explicit QtSchedulerTaskEvent(Scheduler::Task t) : QEvent(kind()), task(std::move(t)) {}
    static QEvent::Type kind() {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }
    Scheduler::Task task;
};

}  // namespace

QtScheduler::QtScheduler(QObject* parent) : QObject(parent) {}

QtScheduler::~QtScheduler() {
    for (QTimer* t : std::as_const(timers_)) delete t;
}

QtScheduler& QtScheduler::shared() {
    static QtScheduler* scheduler = [] {
        auto* s = new QtScheduler();
        if (auto* app = QCoreApplication::instance()) s->moveToThread(app->thread());
        return s;
    }();
    return *scheduler;
}

Scheduler::TaskID QtScheduler::post(Task task) { return postAfter(Duration::zero(), std::move(task)); }

Scheduler::TaskID QtScheduler::postAfter(Duration delay, Task task) {
    // Callers may post from any thread; the timer is created on the scheduler's own thread.
    static std::atomic<TaskID> counter{1};
    TaskID id = counter++;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(delay).count();
    // An event of our own rather than a queued call: its task is made before it is handed over,
    // which a ThreadSanitizer build can then follow; it keeps its place among queued calls.
    auto* event = new QtSchedulerTaskEvent([this, id, ms, task = std::move(task)]() mutable {
        auto* timer = new QTimer();
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        timers_.insert(id, timer);
        QObject::connect(timer, &QTimer::timeout, this, [this, id, task = std::move(task)]() {
            QTimer* t = timers_.take(id);
            if (t) t->deleteLater();
            task();
        });
        timer->start(static_cast<int>(ms < 0 ? 0 : ms));
    });
    threads::handedOver(event);
    QCoreApplication::postEvent(this, event, Qt::NormalEventPriority);
    return id;
}

void QtScheduler::postFirst(Task task) {
    auto* event = new QtSchedulerTaskEvent(std::move(task));
    threads::handedOver(event);
    QCoreApplication::postEvent(this, event, Qt::HighEventPriority);
}

bool QtScheduler::event(QEvent* event) {
    threads::takenOver(event);  // before the event is read at all
    if (event->type() != QtSchedulerTaskEvent::kind()) return QObject::event(event);
    if (auto& task = static_cast<QtSchedulerTaskEvent*>(event)->task) task();
    return true;
}

void QtScheduler::cancel(TaskID id) {
    QMetaObject::invokeMethod(
        this,
        [this, id]() {
            if (QTimer* t = timers_.take(id)) {
                t->stop();
                t->deleteLater();
            }
        },
        QThread::currentThread() == thread() ? Qt::DirectConnection : Qt::QueuedConnection);
}

}  // namespace kestrune
