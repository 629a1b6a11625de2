#include "Platform/GioTypes.h"

#include <mutex>

#include <gio/gio.h>

#include "Support/SharedLibrary.h"

namespace kestrune::platform {

void prepareGioTypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        static auto* gio = new SharedLibrary{"libgio-2.0.so.0"};  // kept open: GLib keeps its state in it
        auto* connectionType = gio->function<decltype(::g_dbus_connection_get_type)>("g_dbus_connection_get_type");
        auto* proxyType = gio->function<decltype(::g_dbus_proxy_get_type)>("g_dbus_proxy_get_type");
        auto* classRef = gio->function<decltype(::g_type_class_ref)>("g_type_class_ref");
        auto* classUnref = gio->function<decltype(::g_type_class_unref)>("g_type_class_unref");
        if (!connectionType || !proxyType || !classRef || !classUnref) return;
        // The connection type first: its set-up takes the class lock the proxy's class set-up holds.
        classUnref(classRef(connectionType()));
        classUnref(classRef(proxyType()));
    });
}

}  // namespace kestrune::platform
