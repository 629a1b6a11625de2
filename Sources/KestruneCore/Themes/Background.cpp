/*
 * Maps the background mode and the media kind to their saved words, works out the media kind of a
 * file from its name, and limits the dimming of a custom background. Text and JSON conversions
 * share one name table per enum, so a word added there reaches both.
 */
#include "Themes/Background.h"

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "Support/Unicode.h"

namespace kestrune {

const WireNames<BackgroundMode>& backgroundModeNames() {
    static const WireNames<BackgroundMode> names{
        {{BackgroundMode::animatedSpace, "animatedSpace"}, {BackgroundMode::custom, "custom"}}};
    return names;
}

const WireNames<BackgroundMedia>& backgroundMediaNames() {
    static const WireNames<BackgroundMedia> names{
        {{BackgroundMedia::image, "image"}, {BackgroundMedia::gif, "gif"}, {BackgroundMedia::video, "video"}}};
    return names;
}

std::optional<BackgroundMode> backgroundModeFromRaw(std::string_view text) { return backgroundModeNames().value(text); }
std::optional<BackgroundMedia> backgroundMediaFromRaw(std::string_view text) {
    return backgroundMediaNames().value(text);
}
std::string_view rawValue(BackgroundMode mode) { return backgroundModeNames().name(mode); }
std::string_view rawValue(BackgroundMedia media) { return backgroundMediaNames().name(media); }

// Folders are stripped first, so a dot in a folder name does not count, and only the text after
// the last dot decides: "trip.final.PNG" gives "png" and so an image, while "clip." and ".gif"
// give none. The content is never opened.
std::optional<BackgroundMedia> classifyBackground(std::string_view filename) {
    std::string name = std::filesystem::path(filename).filename().string();
    auto dot = name.rfind('.');
    // A leading dot names a hidden file, not an extension.
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    std::string ext = unicode::lowercased(name.substr(dot + 1));
    if (ext.empty()) return std::nullopt;
    // GIF is tested apart from the image list because it has a kind of its own.
    if (ext == "gif") return BackgroundMedia::gif;
    static const char* images[] = {"png", "jpg", "jpeg", "heic", "heif", "tiff", "tif", "bmp", "webp"};
    static const char* videos[] = {"mp4", "mov", "m4v"};
    if (std::find(std::begin(images), std::end(images), ext) != std::end(images)) return BackgroundMedia::image;
    if (std::find(std::begin(videos), std::end(videos), ext) != std::end(videos)) return BackgroundMedia::video;
    return std::nullopt;
}

double clampBackgroundDim(double value) {
    // Not-a-number fails every comparison, so written this way round it falls to 0 with the
    // negatives; 1.5 then ends at 0.8.
    double x = value >= 0 ? value : 0;
    return std::min(x, 0.8);
}

bool fromJSON(const Json& j, BackgroundMode& r, const JsonPath& p) { return backgroundModeNames().read(j, r, p); }
Json toJSON(BackgroundMode r) { return std::string(rawValue(r)); }
bool fromJSON(const Json& j, BackgroundMedia& r, const JsonPath& p) { return backgroundMediaNames().read(j, r, p); }
Json toJSON(BackgroundMedia r) { return std::string(rawValue(r)); }

}  // namespace kestrune
