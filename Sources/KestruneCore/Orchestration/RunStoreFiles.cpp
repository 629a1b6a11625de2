/*
 * Reads and writes the JSON files of the run stores, logging failures instead of returning them.
 * Unusable content is kept next to the original under a unique name: read moves the file itself
 * when its bytes cannot be obtained, while keepAside copies it when the bytes are there but do not
 * decode.
 */
#include "Orchestration/RunStoreFiles.h"

#include <nlohmann/json.hpp>

#include "Support/AppPaths.h"
#include "Support/AtomicFile.h"
#include "Support/Log.h"
#include "Support/Paths.h"
#include "Support/UUID.h"

namespace kestrune::runstorefiles {

namespace fs = std::filesystem;

fs::path defaultRoot() { return AppPaths::instanceRoot() / "runs"; }

std::optional<std::string> read(const fs::path& file) {
    auto bytes = files::readOrError(file, files::caps::large);
    if (bytes) return std::move(bytes).value();
    // What stands there and cannot be read (too long, a FIFO) is moved aside, never written over.
    std::error_code ec;
    // A missing file is normal and not logged. symlink_status does not follow links, so a dangling
    // link counts as present and is moved aside.
    if (fs::symlink_status(file, ec).type() == fs::file_type::not_found) return std::nullopt;
    fs::path aside = file;
    aside += ".unreadable-" + uuid::make();
    fs::rename(file, aside, ec);
    log::error("RunStore", bytes.error().message + (ec ? "; nor moved aside: " + ec.message() : "; moved aside as " + aside.string()));
    return std::nullopt;
}

void keepAside(const fs::path& file, const char* component, const std::string& why) {
    auto bytes = files::read(file, files::caps::large);
    if (!bytes) return;
    // One copy per damaged content, however often the file is read.
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        auto name = entry.path().filename().string();
        // The bytes decide, since the random suffix says nothing about the content.
        if (name.rfind(file.filename().string() + ".unreadable-", 0) == 0 && files::read(entry.path(), files::caps::large) == bytes) return;
    }
    fs::path aside = file;
    aside += ".unreadable-" + uuid::make();
    auto written = files::writeAtomically(aside, *bytes, 0600);
    if (written)
        log::error(component, "cannot read " + file.string() + " (" + why + "); kept a copy as " + aside.string());
    else
        log::error(component, "cannot read " + file.string() + " (" + why + ") nor keep a copy: " + written.error().message);
}

std::string sortedPretty(const Json& value) {
    // With this handler invalid UTF-8 becomes a replacement character; the default one would
    // throw.
    return withSortedKeys(value).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

void write(const fs::path& file, const Json& value, const char* component) {
    auto written = files::writeAtomically(file, sortedPretty(value), 0600);
    // The caller is not told that the save failed.
    if (!written) log::error(component, "not saved: " + written.error().message);
}

}  // namespace kestrune::runstorefiles
