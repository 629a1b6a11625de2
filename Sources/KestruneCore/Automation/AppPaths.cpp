/*
 * Works out the folders an instance keeps its data in. The root variable wins when it has a usable
 * value; otherwise the folder depends on whether the stored main bundle identifier equals the
 * production one. That identifier is shared state behind a mutex, so it has to be set before the
 * paths that depend on it are asked for.
 */
#include "Automation/AppPaths.h"

#include <cstdlib>
#include <mutex>

#include "Support/Paths.h"

namespace kestrune::AppPaths {

namespace fs = std::filesystem;

namespace {

// A local static exists from its first use, so even code running during static initialisation can
// lock it.
std::mutex& identifierMutex() {
    static std::mutex m;
    return m;
}

std::optional<std::string>& identifierStorage() {
    static std::optional<std::string> id;
    return id;
}

// Decodes each sequence to its code point, as some byte patterns look well formed but are not
// allowed. The bytes C3 A9 give 3, then (3 << 6) | 0x29 = 0xE9, which passes; C0 80 gives 0, which
// is below 0x80 and fails as overlong.
bool isValidUTF8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        size_t len;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // Checked before the continuation bytes are read, so a sequence cut off at the end is
        // refused.
        if (i + len > s.size()) return false;
        for (size_t k = 1; k < len; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return false;
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
        i += len;
    }
    return true;
}

}  // namespace

const char* applicationBundleIdentifier() {
#if KESTRUNE_PRODUCTION
    return productionBundleIdentifier;
#else
    return "dev.tulvar.Kestrune.dev";
#endif
}

void setMainBundleIdentifier(std::optional<std::string> identifier) {
    std::lock_guard lock(identifierMutex());
    identifierStorage() = std::move(identifier);
}

std::optional<std::string> mainBundleIdentifier() {
    std::lock_guard lock(identifierMutex());
    // The copy is made while the lock is held.
    return identifierStorage();
}

// An empty or malformed value counts as not set.
std::optional<std::string> envOverride(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    std::string value(v);
    if (value.empty() || !isValidUTF8(value)) return std::nullopt;
    return value;
}

fs::path appSupportBase() {
    fs::path base = paths::applicationSupport();
    if (base.empty()) return paths::home() / ".local" / "share";
    return base;
}

bool isProd() {
    auto id = mainBundleIdentifier();
    // With no identifier stored this is false, so the instance is "Kestrune-dev".
    return id && *id == productionBundleIdentifier;
}

std::string instanceName() { return isProd() ? "Kestrune" : "Kestrune-dev"; }

fs::path instanceRoot() {
    if (auto root = envOverride(rootVariable)) {
        // Taken literally: no "~" expansion; relative to the working folder of this moment.
        fs::path p(*root);
        if (p.is_relative()) {
            std::error_code ec;
            fs::path cwd = fs::current_path(ec);
            if (!ec) return cwd / p;
        }
        return p;
    }
    return appSupportBase() / instanceName();
}

fs::path sharedRoot() { return appSupportBase() / "Kestrune"; }

void useSharedRootUnlessSet() {
    // Changes this process's environment, so later instanceRoot calls see it and child processes
    // inherit it.
    if (!std::getenv(rootVariable)) ::setenv(rootVariable, sharedRoot().c_str(), 1);
}

}  // namespace kestrune::AppPaths
