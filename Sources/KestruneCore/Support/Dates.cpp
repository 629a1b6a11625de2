/*
 * Converts time points to and from seconds and ISO-8601 text, and wraps both forms for JSON.
 * Numbers pass through long double nanoseconds, where the range is checked or clamped before
 * anything becomes a 64-bit integer. Text is parsed by hand into a day count plus seconds, then
 * takes the same route. The plain conversions clamp, whereas the parsers and JSON readers reject
 * what does not fit.
 */
#include "Support/Dates.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

namespace kestrune::dates {

using namespace std::chrono;

Date now() { return system_clock::now(); }

namespace {

// Nanoseconds held exactly; long double keeps double -> nanoseconds -> double round trips exact.
constexpr int64_t kReferenceNanos = 978307200LL * 1000000000LL;

int64_t nanos(Date date) { return duration_cast<nanoseconds>(date.time_since_epoch()).count(); }

// A time point holds 64-bit nanoseconds: about 1677 to 2262. Kept a little inside the limits.
constexpr long double kMaxNanos = 9.2e18L;

// The finite test turns away NaN and infinities, which a decoder could otherwise pass on.
bool representable(long double ns) { return std::isfinite(ns) && ns >= -kMaxNanos && ns <= kMaxNanos; }

// Out-of-range values are clamped (NaN is the epoch) rather than overflowing; decoders check
// `representable` first and reject them.
Date fromNanos(long double ns) {
    // Handled before the clamp, since NaN compares false with both limits and would reach llroundl
    // unchanged.
    if (std::isnan(ns)) ns = 0;
    ns = std::clamp(ns, -kMaxNanos, kMaxNanos);
    return Date(duration_cast<system_clock::duration>(nanoseconds(std::llroundl(ns))));
}

long double referenceNanos(double seconds) {
    return static_cast<long double>(seconds) * 1e9L + static_cast<long double>(kReferenceNanos);
}

}  // namespace

double unixSeconds(Date date) { return static_cast<double>(static_cast<long double>(nanos(date)) / 1e9L); }

Date fromUnixSeconds(double seconds) { return fromNanos(static_cast<long double>(seconds) * 1e9L); }

double referenceSeconds(Date date) {
    // In long double: near the clock's lower end the difference passes int64's range.
    return static_cast<double>((static_cast<long double>(nanos(date)) - static_cast<long double>(kReferenceNanos)) / 1e9L);
}

Date fromReferenceSeconds(double seconds) { return fromNanos(referenceNanos(seconds)); }

std::string iso8601(Date date, bool fractionalSeconds) {
    auto total = duration_cast<milliseconds>(date.time_since_epoch()).count();
    int64_t secs = total / 1000;
    int64_t millis = total % 1000;
    // Division truncates toward zero, so times before 1970 need a borrow: -1 ms splits into 0 s
    // and -1 ms, which becomes -1 s and 999 ms, printed as 23:59:59.999.
    if (millis < 0) {
        millis += 1000;
        secs -= 1;
    }
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[80];
    if (fractionalSeconds) {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(millis));
    } else {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    }
    return buf;
}

namespace {

bool digits(std::string_view s, size_t pos, size_t count, int& out) {
    // Checks its own bounds, so callers may ask for digits beyond the end of the text.
    if (pos + count > s.size()) return false;
    int v = 0;
    for (size_t i = pos; i < pos + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
}

// Days from 1970-01-01 in the Gregorian calendar, negative before it. Years are counted from
// March, which puts the leap day last, and grouped in eras of 400 years or 146097 days. 1970-01-01
// becomes year 1969, era 4, day 135080 of the era: 4 * 146097 + 135080 - 719468 = 0.
int64_t daysFromCivil(int y, unsigned m, unsigned d) {
    y -= m <= 2;
    // Biased for negative years so that the division rounds down: year -1 belongs to era -1, not
    // 0.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

std::optional<Date> parseISO8601(std::string_view s) {
    int year, month, day, hour, minute, second;
    // The length test comes before the first direct index; the later separators rely on it.
    if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
        !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, hour) ||
        s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second))
        return std::nullopt;
    // Second 60 is let through for leap seconds and carries into the next minute in the sum below.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    size_t pos = 19;
    double fraction = 0;
    if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
        ++pos;
        double scale = 0.1;
        size_t start = pos;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            fraction += (s[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        // A separator with no digit after it is an error, not a zero fraction.
        if (pos == start) return std::nullopt;
    }
    int offsetSeconds = 0;
    if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
        ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        int sign = s[pos] == '-' ? -1 : 1;
        int oh, om = 0;
        if (!digits(s, pos + 1, 2, oh)) return std::nullopt;
        pos += 3;
        // The colon and the minutes are optional, so "+02", "+0200" and "+02:00" all mean 7200
        // seconds.
        if (pos < s.size() && s[pos] == ':') ++pos;
        if (pos < s.size()) {
            if (!digits(s, pos, 2, om)) return std::nullopt;
            pos += 2;
        }
        offsetSeconds = sign * (oh * 3600 + om * 60);
    } else {
        // Text without a zone is refused, because it would not name one moment.
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;
    int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    // The offset is subtracted to reach UTC: 12:00:00+02:00 is 10:00:00Z. A double near today's
    // dates resolves about a quarter of a microsecond, so finer fractions are rounded.
    double unix = static_cast<double>(days) * 86400.0 + hour * 3600 + minute * 60 + second + fraction - offsetSeconds;
    // Well-formed text can still lie outside the clock's range, as the year 9999 does.
    if (!representable(static_cast<long double>(unix) * 1e9L)) return std::nullopt;
    return fromUnixSeconds(unix);
}

Json toReferenceJSON(Date date) { return referenceSeconds(date); }

bool fromReferenceJSON(const Json& j, Date& out, const JsonPath& path) {
    double seconds = 0;
    if (!fromJSON(j, seconds, path)) return false;
    // Checked before converting, because fromReferenceSeconds would quietly clamp. On failure out
    // keeps its earlier value.
    if (!representable(referenceNanos(seconds))) {
        path.report("date out of range");
        return false;
    }
    out = fromReferenceSeconds(seconds);
    return true;
}

Json toISO8601JSON(Date date, bool fractionalSeconds) { return iso8601(date, fractionalSeconds); }

bool fromISO8601JSON(const Json& j, Date& out, const JsonPath& path) {
    std::string text;
    if (!fromJSON(j, text, path)) return false;
    auto date = parseISO8601(text);
    // Bad syntax and a date out of range arrive here alike and get the same message.
    if (!date) {
        path.report("expected ISO-8601 date");
        return false;
    }
    out = *date;
    return true;
}

}  // namespace kestrune::dates
