/*
 * Stores and loads small versioned JSON files: write creates the folder before the file, and read
 * separates an absent file from one it cannot use. The caller puts the version field into the
 * document; write does not add it.
 */
#include "Support/PrivateDocument.h"

namespace kestrune::privatedocument {

namespace fs = std::filesystem;

Result<void, FileError> write(const fs::path& folder, const fs::path& file, const Json& doc) {
    if (!files::createDirectories(folder, 0700)) return unexpected(FileError{"cannot create " + folder.string()});
    return files::writeAtomically(file, encodeJSON(doc) + "\n", 0600);
}

std::optional<Json> read(const fs::path& file, int version) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    auto text = files::read(file);
    // With exceptions off, bad JSON yields a discarded value, which the object test below turns
    // into null.
    Json doc = text ? Json::parse(*text, nullptr, false) : Json();
    if (!doc.is_object()) return Json();
    // A version that is no number is another format too, not a reason to throw.
    auto found = doc.find("version");
    if (found == doc.end() || !found->is_number_integer() || found->get<int64_t>() != version) return Json();
    return doc;
}

void remove(const fs::path& file) {
    // With the error code, a failed removal is ignored instead of throwing.
    std::error_code ec;
    fs::remove(file, ec);
}

}  // namespace kestrune::privatedocument
