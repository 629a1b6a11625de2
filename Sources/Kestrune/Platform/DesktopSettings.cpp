/*
 * Answers questions about desktop settings by calling GSettings through functions looked up at run
 * time, and takes the text scale from Qt's primary screen. The typed getters go through withValue,
 * which checks library, schema, key and type in turn and releases what it acquired. Any failed
 * check ends as an empty optional, which the high-contrast test treats as "no".
 */
#include "Platform/DesktopSettings.h"

#include <algorithm>
#include <cmath>

#include <QGuiApplication>
#include <QScreen>
#include <gio/gio.h>

#include "Platform/GioTypes.h"
#include "Support/SharedLibrary.h"

namespace kestrune::platform {

namespace {
// GIO is opened by the first question, not linked: most starts never ask it.
struct GSettingsCalls {
    // Has to stay the first member: the pointers below are initialised from it in declaration
    // order.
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
    decltype(::g_settings_get_value)* getValue = library.function<decltype(::g_settings_get_value)>("g_settings_get_value");
    decltype(::g_variant_is_of_type)* isOfType = library.function<decltype(::g_variant_is_of_type)>("g_variant_is_of_type");
    decltype(::g_variant_get_boolean)* getBoolean =
        library.function<decltype(::g_variant_get_boolean)>("g_variant_get_boolean");
    decltype(::g_variant_get_string)* getString = library.function<decltype(::g_variant_get_string)>("g_variant_get_string");
    decltype(::g_variant_unref)* variantUnref = library.function<decltype(::g_variant_unref)>("g_variant_unref");
    decltype(::g_object_unref)* unref = library.function<decltype(::g_object_unref)>("g_object_unref");
    bool usable() const {
        // One missing function makes the whole set unusable, so callers need no null checks on
        // single pointers.
        return defaultSource && lookup && hasKey && schemaUnref && settingsNew && getValue && isOfType && getBoolean &&
               getString && variantUnref && unref;
    }
};

// The library is opened once, on the first call, and concurrent first calls wait for each other as
// for any function-local static. A failed load is not tried again: later calls get null too.
GSettingsCalls* gio() {
    static auto* calls = new GSettingsCalls;  // kept open: GLib keeps its own state in it
    return calls->usable() ? calls : nullptr;
}

// The key's value, of `type`, handed to `read`; false where there is none.
template <class Read>
bool withValue(const char* schemaName, const char* key, const char* type, Read read) {
    GSettingsCalls* g = gio();
    if (!g) return false;
    prepareGioTypes();  // the settings' D-Bus types, before a keyring call on another thread
    // Looked up first: GSettings aborts the process on a schema or key that is not installed.
    GSettingsSchemaSource* source = g->defaultSource();
    if (!source) return false;
    GSettingsSchema* schema = g->lookup(source, schemaName, TRUE);
    if (!schema) return false;
    bool found = false;
    if (g->hasKey(schema, key)) {
        // Safe to create only after the schema and key checks above; the settings object is made
        // from the schema found there, so both refer to the same definition.
        GSettings* settings = g->settingsNew(schema, nullptr, nullptr);
        if (GVariant* value = g->getValue(settings, key)) {
            // `type` is a GVariant type string, such as "b" for a boolean or "s" for a string. A
            // key of another type counts as not found, since the typed getters must not be called
            // on it.
            if (g->isOfType(value, reinterpret_cast<const GVariantType*>(type))) {
                // The value is released right after this, so `read` has to copy what it wants to
                // keep.
                read(*g, value);
                found = true;
            }
            g->variantUnref(value);
        }
        g->unref(settings);
    }
    g->schemaUnref(schema);
    return found;
}
}  // namespace

std::optional<bool> desktopBoolean(const char* schema, const char* key) {
    std::optional<bool> out;
    withValue(schema, key, "b", [&](GSettingsCalls& g, GVariant* v) { out = g.getBoolean(v) != FALSE; });
    return out;
}

std::optional<std::string> desktopString(const char* schema, const char* key) {
    std::optional<std::string> out;
    withValue(schema, key, "s", [&](GSettingsCalls& g, GVariant* v) {
        // The text belongs to the variant; assigning it to the std::string makes the copy that
        // outlives it.
        const char* s = g.getString(v, nullptr);
        out = s ? s : "";
    });
    return out;
}

bool desktopAsksHighContrast() {
    // The switch decides only when it is on. Off or absent, the theme's name is still checked.
    if (desktopBoolean("org.gnome.desktop.a11y.interface", "high-contrast").value_or(false)) return true;
    const std::string theme = desktopString("org.gnome.desktop.interface", "gtk-theme").value_or("");
    return theme.find("HighContrast") != std::string::npos;
}

// A dpi of 120 gives 1.25, and 96.4 rounds to 96 and gives 1. The result stays within 0.5 and 4,
// that is 48 to 384 dpi; a zero, negative or non-finite dpi counts as unscaled.
double desktopTextScale() {
    QScreen* screen = qGuiApp ? QGuiApplication::primaryScreen() : nullptr;
    if (!screen) return 1.0;
    const double dpi = screen->logicalDotsPerInch();
    if (!std::isfinite(dpi) || dpi <= 0) return 1.0;
    // In 1/96 steps, so 96 dpi is exactly 1 and a screen's rounding noise changes nothing.
    return std::clamp(std::round(dpi) / 96.0, 0.5, 4.0);
}

}  // namespace kestrune::platform
