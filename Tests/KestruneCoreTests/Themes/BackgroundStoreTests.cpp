/*
 * Checks how background files are classified, how the dim value is limited, and how the store
 * keeps one imported file at a time. Importing copies the file under a new name and returns that
 * name, which url() turns into a path and removeCurrent() takes for deletion. The store tests use
 * real files in temporary folders and compare the folder's contents after success and after
 * failure.
 */
#include <cmath>
#include <filesystem>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Support/UUID.h"
#include "TestSupport.h"
#include "Themes/BackgroundStore.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using testing::makeTempDir;
using testing::readFile;
using testing::writeFile;

// The order of a directory listing is unspecified, so the result is compared only with lists of
// one name. The folder must exist, as the iterator throws otherwise.
std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
}

TEST(Background, ClassifiesByExtension) {
    struct Case {
        const char* name;
        std::optional<BackgroundMedia> kind;
    } cases[] = {{"Photo.PNG", BackgroundMedia::image}, {"loop.GIF", BackgroundMedia::gif},
                 {"clip.MOV", BackgroundMedia::video},  {"clip.m4v", BackgroundMedia::video},
                 {"scan.tif", BackgroundMedia::image},  {"scan.tiff", BackgroundMedia::image},
                 {"image.webp", BackgroundMedia::image}, {"/some/dir.png/notes.txt", std::nullopt},
                 {"README", std::nullopt},              {"archive.tar.gz", std::nullopt},
                 {"movie.avi", std::nullopt},           {"movie.mkv", std::nullopt}};
    // Only the file's own last extension counts, in either case: the ".png" of a parent folder is
    // ignored, and "archive.tar.gz" is judged by "gz".
    for (const auto& c : cases) EXPECT_EQ(classifyBackground(c.name), c.kind) << c.name;
}

TEST(Background, DimClampAndStoredTexts) {
    EXPECT_EQ(clampBackgroundDim(-0.2), 0);
    EXPECT_EQ(clampBackgroundDim(0), 0);
    EXPECT_EQ(clampBackgroundDim(0.35), 0.35);
    EXPECT_EQ(clampBackgroundDim(0.8), 0.8);
    EXPECT_EQ(clampBackgroundDim(1.5), 0.8);
    // NaN compares false with both bounds, so a clamp made of comparisons alone could let it
    // through; it has to come out as 0.
    EXPECT_EQ(clampBackgroundDim(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(backgroundModeFromRaw("animatedSpace"), BackgroundMode::animatedSpace);
    EXPECT_EQ(backgroundModeFromRaw("custom"), BackgroundMode::custom);
    EXPECT_FALSE(backgroundModeFromRaw("Custom"));
    EXPECT_FALSE(backgroundModeFromRaw(""));
    EXPECT_EQ(backgroundMediaFromRaw("gif"), BackgroundMedia::gif);
    // The JSON reader is as strict about case as the raw texts above.
    EXPECT_FALSE(decodeJSON<BackgroundMedia>(Json("GIF")));
}

TEST(BackgroundStore, ImportReplacesThePreviousFile) {
    fs::path root = makeTempDir("bg");
    writeFile(root / "Sky.JPG", "first");
    writeFile(root / "loop.gif", "second");
    // Neither level of this folder exists yet, so the first import has to create both.
    BackgroundStore store(root / "instance" / "Backgrounds");

    auto first = store.importBackground(root / "Sky.JPG");
    ASSERT_TRUE(first) << first.error().message();
    // 36 characters of UUID and 4 of ".jpg" make 40. The extension is lower-cased from "Sky.JPG";
    // nothing else of the source name is kept.
    EXPECT_EQ(first->size(), 40u);
    EXPECT_TRUE(uuid::isValid(first->substr(0, 36)));
    EXPECT_EQ(first->substr(36), ".jpg");
    // Comparing the whole listing also shows that no temporary file stays behind.
    EXPECT_EQ(entries(store.directory()), std::vector<std::string>{*first});
    EXPECT_EQ(readFile(*store.url(*first)), "first");

    auto second = store.importBackground(root / "loop.gif");
    ASSERT_TRUE(second);
    EXPECT_EQ(entries(store.directory()), std::vector<std::string>{*second});
    // url() still gives a path for the old name: it judges the name, not whether the file exists.
    EXPECT_FALSE(fs::exists(*store.url(*first)));
}

TEST(BackgroundStore, FailedImportsKeepThePreviousFile) {
    fs::path root = makeTempDir("bg");
    writeFile(root / "a.png", "keep");
    writeFile(root / "notes.txt", "text");
    BackgroundStore store(root / "Backgrounds");
    auto kept = store.importBackground(root / "a.png");
    ASSERT_TRUE(kept);

    auto unsupported = store.importBackground(root / "notes.txt");
    ASSERT_FALSE(unsupported);
    EXPECT_EQ(unsupported.error().kind, BackgroundStoreError::Kind::unsupportedType);
    // The extension is accepted here, so the import gets as far as the copy and fails with the
    // other error kind.
    auto missing = store.importBackground(root / "gone.png");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, BackgroundStoreError::Kind::fileSystem);
    // After both failures the earlier file is still the only entry, so it must not be removed
    // before the new copy has succeeded.
    EXPECT_EQ(entries(store.directory()), std::vector<std::string>{*kept});
    EXPECT_EQ(readFile(*store.url(*kept)), "keep");

    // An unsupported type is refused before the store creates its folder.
    BackgroundStore untouched(root / "never");
    EXPECT_FALSE(untouched.importBackground(root / "notes.txt"));
    EXPECT_FALSE(fs::exists(root / "never"));
}

TEST(BackgroundStore, StoredNamesStayInsideTheFolder) {
    fs::path root = makeTempDir("bg");
    writeFile(root / "outside.png", "precious");
    BackgroundStore store(root / "Backgrounds");
    // The folder has to exist: without it "Backgrounds/../outside.png" would not resolve, and the
    // file would survive even if the name were not checked.
    fs::create_directories(store.directory());
    for (const char* name : {"../outside.png", "/etc/passwd", "..", ".", "", "a/b.png"}) {
        EXPECT_FALSE(store.url(name)) << name;
        // Removal gets the same names that url() refuses and must leave the outside file alone.
        store.removeCurrent(std::string(name));
    }
    EXPECT_TRUE(fs::exists(root / "outside.png"));
    // No name, and a proper name without a file, are both accepted and do nothing.
    store.removeCurrent(std::nullopt);
    store.removeCurrent(std::string("missing.png"));
    EXPECT_TRUE(fs::exists(store.directory()));
}

}  // namespace
}  // namespace kestrune
