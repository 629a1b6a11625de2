// Preloaded into a test's child: ends the process when GIO's D-Bus connection type is first set up
// on a pooled thread. Set up there, beside another thread's first GIO use, GLib's type locks could
// hold both threads for good; the keyring sets its types up on the calling thread instead.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>

typedef unsigned long GType;
typedef struct GInterfaceInfo GInterfaceInfo;

static void* gobject(void) {
    static void* handle;
    if (!handle) handle = dlopen("libgobject-2.0.so.0", RTLD_NOW | RTLD_NOLOAD);
    return handle;
}

void g_type_add_interface_static(GType instance, GType interface, const GInterfaceInfo* info) {
    void (*real)(GType, GType, const GInterfaceInfo*) = 0;
    const char* (*name)(GType) = 0;
    void* found = dlsym(gobject(), "g_type_add_interface_static");
    memcpy(&real, &found, sizeof real);
    found = dlsym(gobject(), "g_type_name");
    memcpy(&name, &found, sizeof name);
    const char* typeName = name ? name(instance) : 0;
    char thread[17] = {0};
    prctl(PR_GET_NAME, thread, 0, 0, 0);
    if (typeName && strcmp(typeName, "GDBusConnection") == 0 && strstr(thread, "pooled")) {
        fprintf(stderr, "GDBusConnection first set up on the pooled thread \"%s\"\n", thread);
        abort();
    }
    real(instance, interface, info);
}
