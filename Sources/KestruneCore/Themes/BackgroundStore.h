#pragma once
// The folder that holds the one custom background file, under a name of its own.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "Support/Result.h"
#include "Themes/Background.h"

namespace kestrune {

struct BackgroundStoreError {
    enum class Kind { unsupportedType, fileSystem };
    Kind kind = Kind::unsupportedType;
    std::string detail;  // the file system's message
    std::string message() const;
    bool operator==(const BackgroundStoreError&) const = default;
};

class BackgroundStore {
public:
    explicit BackgroundStore(std::filesystem::path directory) : directory_(std::move(directory)) {}

    const std::filesystem::path& directory() const { return directory_; }

    // The file's place in the folder; none for a name that is not one plain file-name component,
    // so a stored name can never reach outside the folder.
    std::optional<std::filesystem::path> url(std::string_view filename) const;
    static bool isStoredName(std::string_view filename);

    // Copies the file in under a fresh name and, once the copy is there, removes everything else
    // in the folder. Returns the stored name.
    Result<std::string, BackgroundStoreError> importBackground(const std::filesystem::path& source) const;
    // Deletes that file; silent about names that do not exist or are not plain file names.
    void removeCurrent(const std::optional<std::string>& filename) const;

    // The application's folder: "Backgrounds" in the instance root; nothing creates it here.
    static std::filesystem::path appDirectory();
    // The preferences under "Kestrune.backgroundMode", "Kestrune.customBackgroundDim" and
    // "Kestrune.customBackgroundFile" of the standard user defaults.
    static BackgroundMode loadMode();
    static double loadDim();
    static std::optional<std::string> loadFile();
    static void saveFile(const std::optional<std::string>& name);

private:
    std::filesystem::path directory_;
};

}  // namespace kestrune
