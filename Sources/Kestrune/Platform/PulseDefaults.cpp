/*
 * Keeps the names of the sound server's default sink and source current over one PulseAudio
 * connection. The first call to a public function makes the connection; PulseAudio's own thread
 * then takes the server's events, asks for the defaults again and stores the names under a mutex.
 * Each stored answer queues a call on the relay's thread, which runs the watchers. The names are
 * thus shared between threads and guarded, while the watcher list has no lock and must stay on the
 * GUI thread.
 */
#include "Platform/PulseDefaults.h"

#include <QCoreApplication>
#include <QPointer>
#include <mutex>
#include <pulse/pulseaudio.h>
#include <utility>
#include <vector>

namespace kestrune::media::PulseDefaults {
namespace {

// One connection for the process, made on first use, never closed: it ends with the process.
struct Server {
    std::mutex lock;
    QByteArray sink, source;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    // GUI thread only.
    QObject* relay = nullptr;
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> watchers;

    Server() {
        relay = new QObject;
        // The first caller may be on another thread; queued calls run where the relay lives, so it
        // moves to the application's thread.
        relay->moveToThread(qApp ? qApp->thread() : relay->thread());
        loop = pa_threaded_mainloop_new();
        if (!loop) return;
        context = pa_context_new(pa_threaded_mainloop_get_api(loop), "Kestrune");
        if (!context) return;
        // Set before connecting and before the loop starts, so the step to READY cannot be missed.
        pa_context_set_state_callback(context, &Server::stateChanged, this);
        // PULSE_SERVER and the usual places, as Qt's own connection finds them.
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOFAIL, nullptr) < 0) return;
        pa_threaded_mainloop_start(loop);
    }

    static void stateChanged(pa_context* c, void* self) {
        if (pa_context_get_state(c) != PA_CONTEXT_READY) return;
        pa_context_set_subscribe_callback(c, &Server::event, self);
        const auto mask = pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK |
                                                 PA_SUBSCRIPTION_MASK_SOURCE);
        if (pa_operation* o = pa_context_subscribe(c, mask, nullptr, nullptr)) pa_operation_unref(o);
        // Asked after subscribing: a default that changes while this answer is under way brings an
        // event, and with it another question.
        ask(c, self);
    }
    static void event(pa_context* c, pa_subscription_event_type_t type, uint32_t, void* self) {
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        // A device's volume or state changing is no news; one coming or going, or a new default, is.
        if (facility == PA_SUBSCRIPTION_EVENT_SERVER || kind != PA_SUBSCRIPTION_EVENT_CHANGE) ask(c, self);
    }
    static void ask(pa_context* c, void* self) {
        if (pa_operation* o = pa_context_get_server_info(c, &Server::info, self)) pa_operation_unref(o);
    }
    static void info(pa_context*, const pa_server_info* i, void* raw) {
        auto* self = static_cast<Server*>(raw);
        if (!i) return;
        {
            // The strings belong to PulseAudio and last only for this callback, so they are
            // copied.
            std::lock_guard<std::mutex> hold(self->lock);
            self->sink = i->default_sink_name ? QByteArray(i->default_sink_name) : QByteArray();
            self->source = i->default_source_name ? QByteArray(i->default_source_name) : QByteArray();
        }
        QMetaObject::invokeMethod(self->relay, [self] { self->tell(); }, Qt::QueuedConnection);
    }
    void tell() {
        std::erase_if(watchers, [](const auto& w) { return w.first.isNull(); });
        // A watcher may add another while it runs.
        const auto now = watchers;
        // Tested again although tell() has just dropped the dead ones: an earlier callback in this
        // round may have deleted a later watcher's context.
        for (const auto& [context, changed] : now)
            if (context) changed();
    }
};

Server& server() {
    static Server* s = new Server;
    return *s;
}

}  // namespace

QByteArray sink() {
    Server& s = server();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.sink;
}

QByteArray source() {
    Server& s = server();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.source;
}

void watch(QObject* context, std::function<void()> changed) {
    server().watchers.emplace_back(context, std::move(changed));
}

}  // namespace kestrune::media::PulseDefaults
