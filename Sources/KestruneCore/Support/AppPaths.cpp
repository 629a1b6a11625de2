#include "Support/AppPaths.h"

#include <cstdlib>
#include <mutex>

#include "Support/Paths.h"
#include "Support/Unicode.h"

namespace kestrune::AppPaths {

namespace fs = std::filesystem;

namespace {

std::mutex& identifierMutex() {
    static std::mutex m;
    return m;
}

std::optional<std::string>& identifierStorage() {
    static std::optional<std::string> id;
    return id;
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
    return identifierStorage();
}

std::optional<std::string> envOverride(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    std::string value(v);
    if (value.empty() || !unicode::isValidUTF8(value)) return std::nullopt;
    return value;
}

fs::path appSupportBase() {
    fs::path base = paths::applicationSupport();
    if (base.empty()) return paths::home() / ".local" / "share";
    return base;
}

bool isProd() {
    auto id = mainBundleIdentifier();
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
    if (!std::getenv(rootVariable)) ::setenv(rootVariable, sharedRoot().c_str(), 1);
}

}  // namespace kestrune::AppPaths
