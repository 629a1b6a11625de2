/*
 * Checks two pure functions: one packs a three-part version and a sequence number into one
 * integer, the other turns a text into a 16-digit hexadecimal stem.
 */
#include <gtest/gtest.h>

#include "Support/BundleVersion.h"
#include "Workspace/WorkflowStoreSlug.h"

namespace kestrune {
namespace {

TEST(BundleVersion, BuildNumbers) {
    // The number is major*10^9 + minor*10^6 + patch*10^3 + seq, so 1.2.3 with 999 gives
    // 1002003999. Values stop at 999, since 1000 would spill into the next field. Text from a
    // hyphen after the patch on is dropped, and leading zeros and one plus sign are accepted.
    struct Case {
        const char* version;
        int64_t seq;
        std::optional<int64_t> build;
    } cases[] = {
        {"1.2.3", 0, 1002003000},      {"1.2.3", 999, 1002003999},    {"0.0.0", 0, 0},
        {"999.999.999", 999, 999999999999}, {"1.2.3-rc.1", 4, 1002003004}, {"1.2.3-", 0, 1002003000},
        {"01.002.3", 0, 1002003000},   {"0001.2.3", 0, 1002003000},   {"+1.2.3", 0, 1002003000},
        {"-1.2.3", 0, std::nullopt},   {"1.2", 0, std::nullopt},      {"1.2.3.4", 0, std::nullopt},
        {"1..3", 0, std::nullopt},     {"1.2.3.", 0, std::nullopt},   {"1.2.x", 0, std::nullopt},
        {"1.1000.0", 0, std::nullopt}, {" 1.2.3", 0, std::nullopt},   {"++1.2.3", 0, std::nullopt},
        {"+", 0, std::nullopt},        {"1.2.3", 1000, std::nullopt}, {"1.2.3", -1, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(BundleVersion::build(c.version, c.seq), c.build) << c.version << " " << c.seq;
    // 1010000000 against 1009009000; compared as text, "1.9.9" would come out higher.
    EXPECT_GT(*BundleVersion::build("1.10.0", 0), *BundleVersion::build("1.9.9", 0));
}

TEST(WorkflowStoreSlug, FNVStems) {
    // The stem is the 64-bit FNV-1a hash in lower-case hex, so its length does not depend on the
    // input's.
    EXPECT_EQ(workflowStoreSlug(""), "cbf29ce484222325");
    EXPECT_EQ(workflowStoreSlug("a"), "af63dc4c8601ec8c");
    EXPECT_EQ(workflowStoreSlug("/some/project").size(), 16u);
}

}  // namespace
}  // namespace kestrune
