#pragma once
// Dates: system_clock time points, written either as seconds since 2001-01-01 00:00:00 UTC
// (the reference-date encoding) or as ISO-8601 text.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "Support/JSON.h"

namespace kestrune {

using Date = std::chrono::system_clock::time_point;

namespace dates {

// Unix time of the reference date 2001-01-01 00:00:00 UTC.
inline constexpr double kReferenceDateUnixSeconds = 978307200.0;

Date now();
double referenceSeconds(Date date);
Date fromReferenceSeconds(double seconds);
double unixSeconds(Date date);
Date fromUnixSeconds(double seconds);

// "2026-12-16T16:45:01Z"; with fractionalSeconds "2026-12-16T16:45:01.250Z".
std::string iso8601(Date date, bool fractionalSeconds = false);
// Accepts "Z" or "+hh:mm"/"+hhmm" offsets and an optional fraction; nothing on bad text.
std::optional<Date> parseISO8601(std::string_view text);

// JSON number in the reference-date encoding.
Json toReferenceJSON(Date date);
bool fromReferenceJSON(const Json& j, Date& out, const JsonPath& path);
// JSON string in ISO-8601.
Json toISO8601JSON(Date date, bool fractionalSeconds = false);
bool fromISO8601JSON(const Json& j, Date& out, const JsonPath& path);

}  // namespace dates
}  // namespace kestrune
