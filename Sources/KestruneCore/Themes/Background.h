#pragma once
// What the main window is drawn over: the theme's own backdrop or a file the user chose.
#include <optional>
#include <string>
#include <string_view>

#include "Support/JSON.h"

namespace kestrune {

enum class BackgroundMode { animatedSpace, custom };
enum class BackgroundMedia { image, gif, video };

const WireNames<BackgroundMode>& backgroundModeNames();
const WireNames<BackgroundMedia>& backgroundMediaNames();
std::optional<BackgroundMode> backgroundModeFromRaw(std::string_view text);
std::optional<BackgroundMedia> backgroundMediaFromRaw(std::string_view text);
std::string_view rawValue(BackgroundMode mode);
std::string_view rawValue(BackgroundMedia media);

// The kind of a background file from its name's extension (case-insensitive), or none.
std::optional<BackgroundMedia> classifyBackground(std::string_view filename);

// The scrim over a custom background: 0...0.8; not-a-number gives 0.
double clampBackgroundDim(double value);

bool fromJSON(const Json& j, BackgroundMode& r, const JsonPath& p);
Json toJSON(BackgroundMode r);
bool fromJSON(const Json& j, BackgroundMedia& r, const JsonPath& p);
Json toJSON(BackgroundMedia r);

}  // namespace kestrune
