/*
 * Packs the user's state into one archive and puts such an archive back, working through a
 * temporary folder both ways. createBackup gathers a database snapshot, copied items, the
 * workspace list and the manifest there before packing. restore and inspect share stage, which
 * unpacks and checks the manifest before anything is replaced. restore then hands the items to
 * ItemSwap and parks the workspace list in a pending file, which applyPendingWorkspaceState
 * consumes at the next launch.
 */
#include "Shell/BackupService.h"

#include <sqlite3.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "Shell/SafeArchive.h"
#include "Support/AtomicFile.h"
#include "Support/Paths.h"
#include "Support/UUID.h"
#include "Support/UserDefaults.h"
#include "Workspace/WorkspaceStateStorage.h"
#include "MainWindow/WorkspaceRelocation.h"
#include "MainWindow/WorkspaceStore.h"
#include "Support/Log.h"
#include "Support/UserDefaults.h"

namespace kestrune::BackupService {

namespace fs = std::filesystem;

namespace {

Failure fileFailure(const std::string& what, const std::error_code& ec) {
    return Failure{Failure::Kind::file, what + ": " + ec.message(), std::nullopt};
}

// Deletes its folder on whichever return path ends the scope, so early failures need no cleanup.
// Pass it by reference: a copy would delete the folder when the copy ends.
struct Staging {
    fs::path path;
    ~Staging() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Copies through SQLite rather than as a file, so committed changes still in the write-ahead log
// are included. VACUUM INTO refuses a destination that already holds data; the caller's freshly
// made folder meets that.
Result<void, Failure> vacuumInto(const fs::path& source, const fs::path& destination) {
    sqlite3* db = nullptr;
    // The message is copied into detail before the close, as sqlite3_errmsg points into memory the
    // connection owns.
    auto fail = [&](const std::string& detail) -> Result<void, Failure> {
        if (db) sqlite3_close(db);
        return unexpected(Failure{Failure::Kind::sqlite, detail, std::nullopt});
    };
    if (sqlite3_open_v2(source.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        return fail(db ? sqlite3_errmsg(db) : "cannot open " + source.string());
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* statement = nullptr;
    // The destination is bound, never spliced into the statement.
    if (sqlite3_prepare_v2(db, "VACUUM INTO ?1", -1, &statement, nullptr) != SQLITE_OK) return fail(sqlite3_errmsg(db));
    sqlite3_bind_text(statement, 1, destination.c_str(), -1, SQLITE_TRANSIENT);
    int rc = sqlite3_step(statement);
    // Finalized before either close, because sqlite3_close refuses a connection with a live
    // statement; the error text can still be read afterwards.
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE) return fail(sqlite3_errmsg(db));
    sqlite3_close(db);
    return {};
}

// Counts direct entries only: a folder with 3 subfolders of 10 files each gives 3. An error part
// way gives 0, not the partial count.
int64_t entriesIn(const fs::path& folder) {
    std::error_code ec;
    int64_t n = 0;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
    return ec ? 0 : n;
}

// Swaps staged items in for their targets all together: every staged item is first copied next
// to its target, then the targets are renamed aside and the copies into place; a failure at any
// step puts every target back as it was, so a restore never leaves half of the old data.
class ItemSwap {
public:
    // Targets must be distinct, since both hidden names are built from the target's name and one
    // shared id.
    void add(const fs::path& staged, const fs::path& target) { items_.push_back({staged, target, {}, {}, false}); }

    Result<void, Failure> commit() {
        std::error_code ec;
        const auto id = uuid::make();
        for (auto& item : items_) {
            // The copy lies in the target's own folder, so the later rename stays on one
            // filesystem, which the temporary folder may not share. fresh is set before copying so
            // that undo also removes a partial copy.
            item.fresh = item.target.parent_path() / ("." + item.target.filename().string() + ".restore-" + id);
            fs::copy(item.staged, item.fresh, fs::copy_options::recursive, ec);
            if (ec) return undo(fileFailure("cannot copy " + item.target.filename().string(), ec));
        }
        for (auto& item : items_) {
            // symlink_status does not follow links, so even a dangling link counts as present and
            // is moved aside. An absent target leaves old empty, and undo then just removes the
            // new item.
            if (fs::exists(fs::symlink_status(item.target, ec))) {
                item.old = item.target.parent_path() / ("." + item.target.filename().string() + ".old-" + id);
                fs::rename(item.target, item.old, ec);
                if (ec) {
                    // The target never moved, so undo must not try to rename it back.
                    item.old.clear();
                    return undo(fileFailure("cannot replace " + item.target.filename().string(), ec));
                }
            }
            fs::rename(item.fresh, item.target, ec);
            if (ec) return undo(fileFailure("cannot replace " + item.target.filename().string(), ec));
            item.swapped = true;
        }
        // Every item is in place, so the commit stands: an old copy that cannot be deleted no
        // longer causes an undo.
        for (auto& item : items_)
            if (!item.old.empty()) fs::remove_all(item.old, ec);
        return {};
    }

private:
    struct Item {
        fs::path staged, target, fresh, old;
        bool swapped;
    };
    Result<void, Failure> undo(Failure failure) {
        std::error_code ec;
        // Handles items at whatever stage they reached: an untouched one has nothing set, a copied
        // one loses fresh, and a swapped one has its target removed first to make room for old.
        for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
            if (it->swapped) fs::remove_all(it->target, ec);
            if (!it->old.empty()) fs::rename(it->old, it->target, ec);
            if (!it->fresh.empty()) fs::remove_all(it->fresh, ec);
        }
        return unexpected(std::move(failure));
    }
    std::vector<Item> items_;
};

}  // namespace

std::string Failure::message() const {
    switch (kind) {
    case Kind::sqlite: return "The memory database could not be snapshotted: " + detail;
    case Kind::archive: return "The archive could not be written: " + detail;
    case Kind::restore: return "The backup could not be restored: " + detail;
    case Kind::refused: return refusal ? refusal->message() : detail;
    case Kind::file: return detail;
    }
    return detail;
}

Result<BackupResult, Failure> createBackup(const fs::path& archive, const fs::path& root, const fs::path& instance,
                                           const std::string& appVersion, Date now, const UserDefaults& defaults) {
    std::error_code ec;
    Staging staging{paths::temporaryDirectory() / ("dranvel-backup-" + uuid::make())};
    fs::create_directories(staging.path, ec);
    if (ec) return unexpected(fileFailure("cannot create the staging folder", ec));
    // Restricted to the owner before the database snapshot or anything else is written into it.
    fs::permissions(staging.path, fs::perms::owner_all, ec);

    DranvelBackup::Manifest manifest;
    manifest.formatVersion = DranvelBackup::formatVersion;
    manifest.appVersion = appVersion;
    manifest.createdAt = now;
    manifest.homeDirectory = paths::home().string();

    if (fs::exists(root / "memory.db", ec)) {
        auto snap = vacuumInto(root / "memory.db", staging.path / "memory.db");
        if (!snap) return unexpected(snap.error());
        manifest.counts["memory.db"] = 1;
    }
    // An absent folder is skipped without an error or a count; the archive then lacks it, and
    // restore leaves the existing target alone.
    for (const auto& name : DranvelBackup::directories()) {
        auto source = instance / name;
        if (!fs::is_directory(source, ec)) continue;
        fs::copy(source, staging.path / name, fs::copy_options::recursive, ec);
        if (ec) return unexpected(fileFailure("cannot copy " + name, ec));
        manifest.counts[name] = entriesIn(source);
    }
    for (const auto& name : DranvelBackup::files()) {
        if (!fs::is_regular_file(instance / name, ec)) continue;
        fs::copy_file(instance / name, staging.path / name, ec);
        if (ec) return unexpected(fileFailure("cannot copy " + name, ec));
        manifest.counts[name] = 1;
    }
    if (auto state = WorkspaceStateStorage::load(defaults)) {
        // Only projects on this machine are listed, but the workspaces count below covers all
        // spaces: two local ones with paths and one remote give 2 projects and a count of 3.
        for (const auto& space : state->spaces)
            if (space.path && !space.remoteHostID) manifest.projects.push_back(*space.path);
        std::sort(manifest.projects.begin(), manifest.projects.end());
        auto written = files::writeAtomically(staging.path / "workspace-state.json", encodeJSON(toJSON(*state)));
        if (!written) return unexpected(Failure{Failure::Kind::file, "cannot write workspace-state.json", std::nullopt});
        manifest.counts["workspaces"] = static_cast<int64_t>(state->spaces.size());
    }
    // Written last, once the counts and project list are complete; stage refuses an archive
    // without it.
    auto manifestWritten = files::writeAtomically(staging.path / "manifest.json", DranvelBackup::encodeManifest(manifest));
    if (!manifestWritten) return unexpected(Failure{Failure::Kind::file, "cannot write manifest.json", std::nullopt});

    auto packed = SafeArchive::createTarGz(archive, staging.path);
    if (!packed) return unexpected(Failure{Failure::Kind::archive, packed.error(), std::nullopt});
    auto size = fs::file_size(archive, ec);
    return BackupResult{manifest, archive, ec ? 0 : static_cast<int64_t>(size)};
}

void RestoreHooks::defaultRelocate(const std::string& from, const std::string& to,
                                   const std::vector<WorkspaceSpace>& spaces, const fs::path& instance) {
    auto report = WorkspaceRelocation::relocate(from, to, spaces, instance);
    log::info("BackupService", "after restore: " + report.summary());
}

fs::path pendingWorkspaceStateFile(const fs::path& instance) { return instance / "restored-workspace-state.json"; }

namespace {

struct Staged {
    DranvelBackup::Manifest manifest;
    DranvelBackup::RestoreCheck check;
};

// The archive unpacked into `staging` and its manifest read: what a restore would put in place.
Result<Staged, Failure> stage(const fs::path& archive, const Staging& staging) {
    std::error_code ec;
    fs::create_directories(staging.path, ec);
    if (ec) return unexpected(fileFailure("cannot create the staging folder", ec));
    fs::permissions(staging.path, fs::perms::owner_all, ec);

    // An archive that cannot be unpacked is a restore failure; a missing, undecodable or
    // unacceptable manifest is a refusal, with its reason kept in Failure::refusal.
    auto extracted = SafeArchive::extractTarGz(archive, staging.path);
    if (!extracted) return unexpected(Failure{Failure::Kind::restore, extracted.error(), std::nullopt});

    auto refused = [](DranvelBackup::RestoreRefusal r) {
        return unexpected(Failure{Failure::Kind::refused, r.message(), r});
    };
    auto text = files::read(staging.path / "manifest.json");
    if (!text) return refused(DranvelBackup::RestoreRefusal::missingManifest());
    auto manifest = decodeJSON<DranvelBackup::Manifest>(std::string_view(*text));
    if (!manifest) return refused(DranvelBackup::RestoreRefusal::undecoded(*text, manifest.error().describe()));
    auto check = DranvelBackup::check(*manifest, paths::home().string());
    if (!check) return refused(check.error());
    return Staged{*manifest, *check};
}

}  // namespace

Result<DranvelBackup::Manifest, Failure> inspect(const fs::path& archive) {
    Staging staging{paths::temporaryDirectory() / ("dranvel-inspect-" + uuid::make())};
    auto staged = stage(archive, staging);
    if (!staged) return unexpected(staged.error());
    return staged->manifest;
}

Result<RestoreResult, Failure> restore(const fs::path& archive, const fs::path& root, const fs::path& instance,
                                       const RestoreHooks& hooks) {
    std::error_code ec;
    Staging staging{paths::temporaryDirectory() / ("dranvel-restore-" + uuid::make())};
    auto staged = stage(archive, staging);
    if (!staged) return unexpected(staged.error());
    const DranvelBackup::Manifest* manifest = &staged->manifest;
    const DranvelBackup::RestoreCheck* check = &staged->check;

    fs::create_directories(instance, ec);
    if (ec) return unexpected(fileFailure("cannot create " + instance.string(), ec));
    std::vector<std::string> items = DranvelBackup::directories();
    for (const auto& f : DranvelBackup::files()) items.push_back(f);
    ItemSwap swap;
    // Items missing from the archive are not added, so their present versions stay.
    for (const auto& name : items)
        if (fs::exists(staging.path / name, ec)) swap.add(staging.path / name, instance / name);
    const bool hasDatabase = fs::is_regular_file(staging.path / "memory.db", ec);
    if (hasDatabase) {
        fs::create_directories(root, ec);
        swap.add(staging.path / "memory.db", root / "memory.db");
        hooks.stopMemoryServer();
    }
    auto swapped = swap.commit();
    // The start hook runs whether or not the swap worked, so the error is returned only after this
    // block. After a failed swap the log and index stay, as they go with the old database.
    if (hasDatabase) {
        // The old log and index belong to the old file; they must not be replayed into the new one.
        if (swapped) {
            fs::remove(root / "memory.db-wal", ec);
            fs::remove(root / "memory.db-shm", ec);
        }
        hooks.startMemoryServer();
    }
    if (!swapped) return unexpected(swapped.error());
    bool pending = false;
    std::optional<WorkspaceState> restored;
    // The items are already swapped, so a workspace list that is absent or does not decode does
    // not fail the restore; pending just stays false.
    if (auto state = files::read(staging.path / "workspace-state.json")) {
        if (auto decoded = decodeJSON<WorkspaceState>(std::string_view(*state))) {
            pending = files::writeAtomically(pendingWorkspaceStateFile(instance), *state, 0600).has_value();
            restored = std::move(*decoded);
        }
    }
    // Runs after the swap so that it works on the restored files. Without a restored list, the
    // spaces saved on this machine are used.
    if (check->needsRelocation && hooks.relocate) {
        // The restored list is the one the next launch shows, so its projects are the ones to follow.
        WorkspaceState state = restored ? *restored : WorkspaceStore::load(UserDefaults::standard());
        hooks.relocate(check->from, check->to, state.spaces, instance);
    }
    return RestoreResult{*manifest, *check, pending};
}

// True only when the list reached the defaults. A list that does not decode is deleted, or every
// launch would try it again; one that decodes but cannot be saved stays for the next launch.
bool applyPendingWorkspaceState(const fs::path& instance, UserDefaults& defaults) {
    auto file = pendingWorkspaceStateFile(instance);
    auto text = files::read(file);
    if (!text) return false;
    std::error_code ec;
    auto state = decodeJSON<WorkspaceState>(std::string_view(*text));
    bool saved = state && WorkspaceStateStorage::save(*state, defaults).has_value();
    if (saved || !state) fs::remove(file, ec);
    return saved;
}

}  // namespace kestrune::BackupService
