#pragma once
// Full backup and restore of the user's working state: the memory database (a consistent
// snapshot), workflow boards, run history, assistant conversations, skills, agent sessions and
// the workspace list, in one owner-only gzip tar archive with a manifest.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Support/Dates.h"
#include "Support/Result.h"
#include "Workspace/DranvelBackup.h"
#include "Workspace/WorkspaceSpace.h"

namespace kestrune {

class UserDefaults;

namespace BackupService {

struct Failure {
    enum class Kind { sqlite, archive, restore, refused, file };
    Kind kind = Kind::file;
    std::string detail;
    std::optional<DranvelBackup::RestoreRefusal> refusal;
    bool operator==(const Failure&) const = default;
    std::string message() const;
};

struct BackupResult {
    DranvelBackup::Manifest manifest;
    std::filesystem::path archive;
    int64_t bytes = 0;
};

struct RestoreResult {
    DranvelBackup::Manifest manifest;
    DranvelBackup::RestoreCheck check;  // needsRelocation: the home folder moved, projects were repointed
    bool workspaceStatePending = false;  // applied at the next launch
};

// Around the database swap: the memory server must not hold the old file open.
struct RestoreHooks {
    std::function<void()> stopMemoryServer = [] {};
    std::function<void()> startMemoryServer = [] {};
    // When the backup was taken under another home folder: repoint what is keyed by project
    // paths (the default relocates memories, per-project files and session paths).
    std::function<void(const std::string& from, const std::string& to, const std::vector<WorkspaceSpace>& spaces,
                       const std::filesystem::path& instance)>
        relocate = defaultRelocate;
    static void defaultRelocate(const std::string& from, const std::string& to,
                                const std::vector<WorkspaceSpace>& spaces, const std::filesystem::path& instance);
};

Result<BackupResult, Failure> createBackup(const std::filesystem::path& archive, const std::filesystem::path& root,
                                           const std::filesystem::path& instance, const std::string& appVersion,
                                           Date now, const UserDefaults& defaults);
// What the archive holds, read as a restore would read it (and refused alike); nothing is replaced.
Result<DranvelBackup::Manifest, Failure> inspect(const std::filesystem::path& archive);
Result<RestoreResult, Failure> restore(const std::filesystem::path& archive, const std::filesystem::path& root,
                                       const std::filesystem::path& instance, const RestoreHooks& hooks = {});

// The restored workspace list waits here until the next launch, so the running window's own
// saves cannot overwrite it.
std::filesystem::path pendingWorkspaceStateFile(const std::filesystem::path& instance);
// At launch, before the main window reads the state: moves a pending state into the defaults.
bool applyPendingWorkspaceState(const std::filesystem::path& instance, UserDefaults& defaults);

}  // namespace BackupService
}  // namespace kestrune
