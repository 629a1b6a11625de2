/*
 * Keeps the custom background file in its folder and reads or writes the preferences that describe
 * it. An import checks the type, copies the file under a new name and then clears the rest of the
 * folder; it does not touch the preferences, so the caller passes the returned name to saveFile.
 * Names read back from the preferences go through url() before they become a path.
 */
#include "Themes/BackgroundStore.h"

#include <system_error>
#include <vector>

#include "Support/Unicode.h"
#include "Support/UserDefaults.h"
#include "Workspace/InstanceRoot.h"
#include "Support/UUID.h"

namespace kestrune {

namespace fs = std::filesystem;

std::string BackgroundStoreError::message() const {
    if (kind == Kind::unsupportedType) return "The file is not a supported background.";
    return detail;
}

bool BackgroundStore::isStoredName(std::string_view filename) {
    // "." and ".." contain no slash, yet would name the folder itself or its parent.
    if (filename.empty() || filename == "." || filename == "..") return false;
    return filename.find('/') == std::string_view::npos && filename.find('\0') == std::string_view::npos;
}

std::optional<fs::path> BackgroundStore::url(std::string_view filename) const {
    if (!isStoredName(filename)) return std::nullopt;
    return directory_ / fs::path(std::string(filename));
}

Result<std::string, BackgroundStoreError> BackgroundStore::importBackground(const fs::path& source) const {
    using Kind = BackgroundStoreError::Kind;
    std::string sourceName = source.filename().string();
    if (!classifyBackground(sourceName)) return unexpected(BackgroundStoreError{Kind::unsupportedType, {}});

    std::error_code ec;
    fs::create_directories(directory_, ec);
    if (ec) return unexpected(BackgroundStoreError{Kind::fileSystem, "Could not create " + directory_.string() + ": " + ec.message()});

    // The type check above passed, so the name has a dot with at least one character after it.
    std::string ext = unicode::lowercased(sourceName.substr(sourceName.rfind('.') + 1));
    std::string stored = uuid::make() + "." + ext;
    fs::path target = directory_ / stored;

    // Copy first: a failed copy must leave the previous background in place.
    fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        // A copy that broke off may leave part of a file; a separate error code keeps the copy's
        // own message for the result.
        std::error_code ignored;
        fs::remove(target, ignored);
        return unexpected(BackgroundStoreError{Kind::fileSystem, "Could not copy " + source.string() + ": " + ec.message()});
    }

    // Paths are gathered before anything is deleted, so the folder does not change while it is
    // being listed. Failures from here on are ignored: the new file is in place, and the next
    // import tries the leftovers again.
    std::vector<fs::path> old;
    for (fs::directory_iterator it(directory_, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename() != stored) old.push_back(it->path());
    for (const auto& p : old) {
        std::error_code ignored;
        fs::remove_all(p, ignored);
    }
    return stored;
}

void BackgroundStore::removeCurrent(const std::optional<std::string>& filename) const {
    if (!filename) return;
    auto path = url(*filename);
    if (!path) return;
    std::error_code ignored;
    fs::remove(*path, ignored);
}

fs::path BackgroundStore::appDirectory() { return workspace::instanceRoot() / "Backgrounds"; }

BackgroundMode BackgroundStore::loadMode() {
    auto text = UserDefaults::standard().string("Kestrune.backgroundMode");
    return text && *text == "custom" ? BackgroundMode::custom : BackgroundMode::animatedSpace;
}

double BackgroundStore::loadDim() {
    auto& defaults = UserDefaults::standard();
    // 0.35 stands only for a key that is not set; a value that does not read as a number gives 0.
    if (!defaults.has("Kestrune.customBackgroundDim")) return 0.35;
    return clampBackgroundDim(defaults.number("Kestrune.customBackgroundDim").value_or(0));
}

std::optional<std::string> BackgroundStore::loadFile() {
    return UserDefaults::standard().string("Kestrune.customBackgroundFile");
}

void BackgroundStore::saveFile(const std::optional<std::string>& name) {
    if (name)
        UserDefaults::standard().setString("Kestrune.customBackgroundFile", *name);
    else
        UserDefaults::standard().remove("Kestrune.customBackgroundFile");
}

}  // namespace kestrune
