/*
 * Checks the conversions between values and their stored text: dates as reference seconds, JSON
 * and ISO 8601, then UUIDs and Base64. Dates are tested for exact round trips and for what happens
 * beyond the clock's range, where the JSON reader and the ISO parser refuse and the plain
 * conversion clamps. The JSON reader returns false and leaves its message in the JsonPath that the
 * caller passes in.
 */
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Support/Base64.h"
#include "Support/Dates.h"
#include "Support/UUID.h"

namespace kestrune {
namespace {

TEST(Dates, ReferenceDateEncoding) {
    // The reference scale starts at 2001-01-01T00:00:00Z, which is 978307200 in Unix seconds.
    EXPECT_DOUBLE_EQ(dates::referenceSeconds(dates::fromUnixSeconds(978307200.0)), 0.0);
    Date d = dates::fromReferenceSeconds(787353600.5);
    EXPECT_DOUBLE_EQ(dates::unixSeconds(d), 787353600.5 + 978307200.0);
    // Round trips of arbitrary doubles give back the same double, so saved states stay byte-stable.
    for (double r : {0.0, 1.0e-3, 787353600.123456, 823456789.987654321, -12345.678}) {
        double back = dates::referenceSeconds(dates::fromReferenceSeconds(r));
        // Compared exactly, not within a tolerance: a change in the last bit could already alter
        // the saved text.
        EXPECT_EQ(back, r);
        EXPECT_EQ(encodeJSON(dates::toReferenceJSON(dates::fromReferenceSeconds(back))), encodeJSON(Json(r)));
    }
}

TEST(Dates, OutOfRangeValuesAreDecodeErrorsNotOverflows) {
    // A time point holds 64-bit nanoseconds, about the years 1677 to 2262.
    for (double seconds : {7250000103456.0, -7250000103456.0, 1e300, 9.3e9}) {
        // A new path for each value, so the error read below cannot be left over from the value
        // before.
        JsonPath path;
        Date out{};
        EXPECT_FALSE(dates::fromReferenceJSON(Json(seconds), out, path)) << seconds;
        EXPECT_EQ(path.error()->message, "date out of range");
    }
    JsonPath path;
    Date out{};
    EXPECT_TRUE(dates::fromReferenceJSON(Json(7.25e9), out, path));  // the year 2230
    // Counted from 1970 this is 7250000000 + 978307200 = 8228307200 seconds, below the limit of
    // about 9223372036.
    EXPECT_EQ(dates::referenceSeconds(out), 7.25e9);
    // Near the clock's lower end the reference offset passes int64's range.
    EXPECT_TRUE(dates::fromReferenceJSON(Json(-9735360055.0), out, path));
    // From 1970 this is -8757052855 seconds, which fits, while the reference seconds themselves
    // are below -9223372036. Going through int64 nanoseconds on the reference scale would
    // overflow.
    EXPECT_EQ(dates::referenceSeconds(out), -9735360055.0);
    // Both texts are well formed; they are refused because their years lie outside the clock's
    // range.
    EXPECT_FALSE(dates::parseISO8601("9999-12-31T23:59:59Z"));
    EXPECT_FALSE(dates::parseISO8601("1000-01-01T00:00:00Z"));
    // The plain conversion clamps instead of overflowing.
    EXPECT_GT(dates::fromReferenceSeconds(1e300), dates::fromReferenceSeconds(7.25e9));
    EXPECT_LT(dates::fromReferenceSeconds(-1e300), dates::fromReferenceSeconds(-7.25e9));
}

TEST(Dates, ISO8601BothWays) {
    Date d = dates::fromUnixSeconds(1797439501.25);
    EXPECT_EQ(dates::iso8601(d), "2026-12-16T16:45:01Z");
    EXPECT_EQ(dates::iso8601(d, true), "2026-12-16T16:45:01.250Z");
    struct Case {
        const char* text;
        std::optional<double> unix;
    };
    // Offsets are taken off to reach UTC: 17:45 at +01:00 and 11:15 at -0530 are both 16:45. A
    // space may stand for the T and the offset's colon may be left out, but a zone and seconds are
    // required and nothing may follow.
    const Case cases[] = {
        {"2026-12-16T16:45:01Z", 1797439501.0},
        {"2026-12-16T16:45:01.250Z", 1797439501.25},
        {"2026-12-16T17:45:01+01:00", 1797439501.0},
        {"2026-12-16T11:15:01-0530", 1797439501.0},
        {"1970-01-01T00:00:00Z", 0.0},
        {"2026-12-16 16:45:01Z", 1797439501.0},
        {"2026-12-16T16:45:01", std::nullopt},
        {"2026-13-16T16:45:01Z", std::nullopt},
        {"2026-12-16T16:45Z", std::nullopt},
        {"2026-12-16T16:45:01Zjunk", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = dates::parseISO8601(c.text);
        // Stops the test on a mismatch, so *c.unix below is read only when it holds a value.
        ASSERT_EQ(parsed.has_value(), c.unix.has_value()) << c.text;
        if (parsed) {
            EXPECT_DOUBLE_EQ(dates::unixSeconds(*parsed), *c.unix) << c.text;
        }
    }
}

TEST(UUIDs, RandomUpperCaseVersion4) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        std::string u = uuid::make();
        ASSERT_TRUE(uuid::isValid(u)) << u;
        // Position 14 opens the third group and holds the version. Position 19 opens the fourth,
        // where the variant's two top bits are 10, leaving 8, 9, A or B.
        EXPECT_EQ(u[14], '4');
        EXPECT_NE(std::string("89AB").find(u[19]), std::string::npos);
        for (char c : u) EXPECT_FALSE(c >= 'a' && c <= 'f');
        seen.insert(u);
    }
    EXPECT_EQ(seen.size(), 200u);
    EXPECT_EQ(uuid::canonical("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5G",
                            "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}"})
        EXPECT_FALSE(uuid::isValid(bad)) << bad;
}

TEST(Base64, EncodesAndDecodesStrictly) {
    // The last input gives its length, since its leading zero byte would otherwise end the string
    // at once.
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\x00\xff\x10", 3), "AP8Q"},
    };
    for (const auto& [plain, coded] : vectors) {
        EXPECT_EQ(base64::encode(plain), coded);
        EXPECT_EQ(base64::decode(coded), plain) << coded;
    }
    // "Zh==" has the right shape, but one byte leaves four spare bits and h sets the lowest of
    // them. A lenient decoder would read it as "f", giving that value a second spelling beside
    // "Zg==".
    for (const char* bad : {"Zg", "Zg=", "Zm9v\n", "Zm 9v", "Zm9v====", "Z===", "Zh==", "Zm-v", "=Zm9"})
        EXPECT_FALSE(base64::decode(bad).has_value()) << bad;
}

}  // namespace
}  // namespace kestrune
