#include "Platform/ReduceMotion.h"

#include <gio/gio.h>

#include "Platform/GioTypes.h"
#include "Support/SharedLibrary.h"

namespace kestrune::platform {

namespace {
// GIO is opened by the first question, not linked: most starts never ask it.
struct GSettingsCalls {
    SharedLibrary library{"libgio-2.0.so.0"};
    decltype(::g_settings_schema_source_get_default)* defaultSource =
        library.function<decltype(::g_settings_schema_source_get_default)>("g_settings_schema_source_get_default");
    decltype(::g_settings_schema_source_lookup)* lookup =
        library.function<decltype(::g_settings_schema_source_lookup)>("g_settings_schema_source_lookup");
    decltype(::g_settings_schema_has_key)* hasKey =
        library.function<decltype(::g_settings_schema_has_key)>("g_settings_schema_has_key");
    decltype(::g_settings_schema_unref)* schemaUnref =
        library.function<decltype(::g_settings_schema_unref)>("g_settings_schema_unref");
    decltype(::g_settings_new_full)* settingsNew = library.function<decltype(::g_settings_new_full)>("g_settings_new_full");
    decltype(::g_settings_get_boolean)* getBoolean =
        library.function<decltype(::g_settings_get_boolean)>("g_settings_get_boolean");
    decltype(::g_object_unref)* unref = library.function<decltype(::g_object_unref)>("g_object_unref");
    bool usable() const { return defaultSource && lookup && hasKey && schemaUnref && settingsNew && getBoolean && unref; }
};
}  // namespace

bool systemReducesMotion() {
    static auto* gio = new GSettingsCalls;  // kept open: GLib keeps its own state in it
    if (!gio->usable()) return false;
    prepareGioTypes();  // the settings' D-Bus types, before a keyring call on another thread
    // Looked up first: GSettings aborts the process on a schema or key that is not installed.
    GSettingsSchemaSource* source = gio->defaultSource();
    if (!source) return false;
    GSettingsSchema* schema = gio->lookup(source, "org.gnome.desktop.interface", TRUE);
    if (!schema) return false;
    bool reduces = false;
    if (gio->hasKey(schema, "enable-animations")) {
        GSettings* settings = gio->settingsNew(schema, nullptr, nullptr);
        reduces = !gio->getBoolean(settings, "enable-animations");
        gio->unref(settings);
    }
    gio->schemaUnref(schema);
    return reduces;
}

}  // namespace kestrune::platform
