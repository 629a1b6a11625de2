#include <gtest/gtest.h>

#include "Themes/BundleVersion.h"
#include "Workflow/WorkflowStoreSlug.h"

using namespace kestrune;

TEST(BundleVersion, BuildNumbers) {
    EXPECT_EQ(BundleVersion::build("0.24.1", 0), 24001000);
    EXPECT_EQ(BundleVersion::build("1.2.3-nightly.4", 7), 1002003007);
    for (const char* bad : {"1.2", "1.2.3.4", "1.2.x", "1000.0.0", "", "1..2", "-1.2.3"})
        EXPECT_EQ(BundleVersion::build(bad, 0), std::nullopt) << bad;
    EXPECT_EQ(BundleVersion::build("1.2.3", 1000), std::nullopt);
    EXPECT_EQ(BundleVersion::build("1.2.3", -1), std::nullopt);
}

TEST(WorkflowStoreSlug, FNVStems) {
    EXPECT_EQ(workflowStoreSlug(""), "cbf29ce484222325");
    EXPECT_EQ(workflowStoreSlug("a"), "af63dc4c8601ec8c");
    EXPECT_EQ(workflowStoreSlug("/some/project").size(), 16u);
}
