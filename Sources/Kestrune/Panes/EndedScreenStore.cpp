/*
 * Turns a pane's last screen into one versioned JSON file and back. keep() writes it; load() reads
 * the text under a size limit and hands it to parse(), which checks the version before
 * fromDocument() takes the fields and cuts what is too long. screenText() then makes the rows into
 * text for a terminal. Writing, reading and removing all get their path from fileOf(), so a pane
 * id it refuses has no effect on disk.
 */
#include "Panes/EndedScreenStore.h"

#include <cctype>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "Support/AppPaths.h"
#include "Support/FoundFile.h"
#include "Support/Log.h"
#include "Support/PrivateDocument.h"

namespace kestrune::EndedScreenStore {

namespace fs = std::filesystem;

namespace {
constexpr const char* component = "EndedScreenStore";
constexpr int formatVersion = 1;
}  // namespace

std::optional<fs::path> fileOf(const fs::path& folder, const std::string& paneID) {
    // Pane ids come from stored state: only a plain name may become a path.
    if (paneID.empty() || paneID.size() > 200 || paneID[0] == '.') return std::nullopt;
    // The unsigned char matters, as std::isalnum is undefined for negative values. "pane-1" gives
    // pane-1.json, "a/b" is refused at the slash, and "../x" was already refused for its leading
    // dot.
    for (unsigned char c : paneID)
        if (!(std::isalnum(c) || c == '-' || c == '_' || c == '.')) return std::nullopt;
    return folder / (paneID + ".json");
}

fs::path defaultFolder() { return AppPaths::instanceRoot() / "ended-screens"; }

std::function<void(const std::string& paneID)>& keepWatcher() {
    static std::function<void(const std::string&)> watcher;
    return watcher;
}

void keep(const fs::path& folder, const std::string& paneID, const Kept& kept) {
    auto file = fileOf(folder, paneID);
    if (!file) return;
    if (auto& watcher = keepWatcher()) watcher(paneID);
    Json lines = Json::array();
    for (const auto& line : kept.lines) lines.push_back(line);
    Json doc = {{"version", formatVersion},
                {"exitCode", kept.exitCode ? Json(*kept.exitCode) : Json(nullptr)},
                {"stoppedWithApp", kept.stoppedWithApp},
                {"rows", kept.rows},
                {"cols", kept.cols},
                {"lines", std::move(lines)}};
    // Written only when they say something; fromDocument() reads a missing key as "" or false.
    if (!kept.folder.empty()) doc["folder"] = kept.folder;
    if (kept.whileRunning) doc["running"] = true;
    // Lines come from the program's output: invalid UTF-8 is replaced, never a reason to lose it.
    auto written = privatedocument::write(folder, *file, doc);
    if (!written) log::error(component, "the last screen of pane " + paneID + " was not kept: " + written.error().message);
}

namespace {

// `doc` is an object of this format's version.
std::optional<Kept> fromDocument(const Json& doc, size_t* cut) {
    Kept kept;
    // Absent or null means no exit code is known; any other value that is not an integer rejects
    // the whole document.
    auto code = doc.find("exitCode");
    if (code != doc.end() && code->is_number_integer()) kept.exitCode = code->get<int32_t>();
    else if (code != doc.end() && !code->is_null()) return std::nullopt;
    auto stopped = doc.find("stoppedWithApp");
    kept.stoppedWithApp = stopped != doc.end() && stopped->is_boolean() && stopped->get<bool>();
    // Older files have no size; an unlikely one is taken for none.
    auto dimension = [&](const char* key) {
        auto it = doc.find(key);
        if (it == doc.end() || !it->is_number_integer()) return 0;
        // Compared as 64 bits before the cast, so a huge number cannot be narrowed into the range.
        // 2 and 1000 pass, 1 and 1001 become 0.
        const auto v = it->get<int64_t>();
        return v >= 2 && v <= 1000 ? static_cast<int>(v) : 0;
    };
    kept.rows = dimension("rows");
    kept.cols = dimension("cols");
    if (auto folder = doc.find("folder"); folder != doc.end() && folder->is_string()) kept.folder = folder->get<std::string>();
    auto running = doc.find("running");
    kept.whileRunning = running != doc.end() && running->is_boolean() && running->get<bool>();
    auto lines = doc.find("lines");
    if (lines == doc.end() || !lines->is_array()) return std::nullopt;
    size_t shortened = 0;
    for (const auto& line : *lines) {
        if (!line.is_string()) return std::nullopt;
        // Rows past the limit are still visited, so a non-string among them rejects the document
        // too.
        if (kept.lines.size() == keptLines) continue;
        std::string row = line.get<std::string>();
        // Cut before the first byte of the character past the limit.
        size_t characters = 0;
        for (size_t i = 0; i < row.size(); ++i) {
            // Bytes of the form 10xxxxxx continue a UTF-8 character, so only first bytes are
            // counted. In a row of 2049 two-byte characters the last one starts at i = 4096, and
            // the row is cut to 4096 bytes.
            if ((static_cast<unsigned char>(row[i]) & 0xc0) == 0x80) continue;
            if (++characters > keptLineLength) {
                row.resize(i);
                ++shortened;
                break;
            }
        }
        kept.lines.push_back(std::move(row));
    }
    // With 1003 rows, 2 of the first 1000 shortened, this is 2 + (1003 - 1000) = 5.
    if (cut) *cut = shortened + (lines->size() - kept.lines.size());
    return kept;
}

}  // namespace

std::optional<Kept> parse(std::string_view text, size_t* cut) {
    // With exceptions off, text that does not parse gives a discarded value, which is not an
    // object.
    Json doc = Json::parse(text, nullptr, false);
    if (!doc.is_object()) return std::nullopt;
    auto version = doc.find("version");
    if (version == doc.end() || !version->is_number_integer() || version->get<int64_t>() != formatVersion) return std::nullopt;
    return fromDocument(doc, cut);
}

std::function<void(const std::string& paneID)>& loadWatcher() {
    static std::function<void(const std::string&)> watcher;
    return watcher;
}

std::optional<Kept> load(const fs::path& folder, const std::string& paneID) {
    auto file = fileOf(folder, paneID);
    if (!file) return std::nullopt;
    std::error_code ec;
    // A missing file is no fault, so it returns before skip() could log it.
    if (!fs::exists(*file, ec)) return std::nullopt;
    // Asked again and again while the pane shows: each file's fault is told once.
    static std::mutex mutex;
    static std::set<std::string> told;
    auto skip = [&](const std::string& why) -> std::optional<Kept> {
        // The whole line is the key, so the same file failing for a different reason is logged
        // again.
        const std::string line = file->string() + " was skipped: " + why + ".";
        bool first = false;
        {
            std::lock_guard lock(mutex);
            first = told.insert(line).second;
        }
        if (first) log::error(component, line);
        return std::nullopt;
    };
    auto text = foundfile::readText(*file, maxFileBytes, "a kept screen");
    if (!text) return skip(text.error());
    if (auto& watcher = loadWatcher()) watcher(paneID);
    size_t cut = 0;
    auto kept = parse(*text, &cut);
    if (!kept) return skip("it is not a kept screen");
    if (cut > 0)
        log::error(component, file->string() + ": " + std::to_string(cut) + " rows longer than a pane or past its " +
                                  std::to_string(keptLines) + " rows of scroll-back were cut");
    return kept;
}

// Bytes below 0x20 and 0x7f are dropped: an escape byte followed by "[31mred" comes out as
// "[31mred". Bytes from 0x80 up stay, so multi-byte characters remain whole; without the unsigned
// cast a signed char would be negative and they would be lost.
std::string screenText(const Kept& kept) {
    std::string text;
    for (const auto& line : kept.lines) {
        if (!text.empty()) text += "\r\n";
        for (char c : line)
            if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) text += c;
    }
    return text;
}

void forget(const fs::path& folder, const std::string& paneID) {
    if (auto file = fileOf(folder, paneID)) privatedocument::remove(*file);
}

}  // namespace kestrune::EndedScreenStore
