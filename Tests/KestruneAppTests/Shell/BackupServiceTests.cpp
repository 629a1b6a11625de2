/*
 * Checks backup and restore from end to end on temporary folders, with real SQLite files and real
 * archives. State is split between a shared root, which holds memory.db, and an instance folder,
 * which holds runs, skills and the like; the workspace list lives in UserDefaults and travels as
 * workspace-state.json. One test makes a backup and restores it into a second pair of folders,
 * while the refusal tests build their archives by hand from a staged folder. The rule behind most
 * checks is that a restore either goes through whole or leaves the target as it was.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <set>
#include <sstream>

#include "Shell/BackupService.h"
#include "Shell/SafeArchive.h"
#include "Support/Paths.h"
#include "Support/Subprocess.h"
#include "Support/UserDefaults.h"
#include "TestSupport.h"
#include "Workspace/WorkspaceStateStorage.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

// Leaves exactly one row however often it is called on the same file, because the table is emptied
// before the insert. The value is pasted into the SQL, so it must not contain a single quote.
void makeDatabase(const fs::path& file, const std::string& value) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    std::string sql = "PRAGMA journal_mode=WAL; CREATE TABLE IF NOT EXISTS t(v TEXT); DELETE FROM t; INSERT INTO t VALUES('" + value + "');";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// Returns the last row's value, since the callback overwrites the string for each row. SQLite
// errors are not reported: a file without the table gives an empty string, which then fails the
// caller's comparison.
std::string readDatabase(const fs::path& file) {
    sqlite3* db = nullptr;
    std::string out;
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(db, "SELECT v FROM t", [](void* o, int, char** v, char**) {
        *static_cast<std::string*>(o) = v[0] ? v[0] : "";
        // Zero tells sqlite3_exec to go on with the next row; any other value would abort the
        // query.
        return 0;
    }, &out, nullptr);
    sqlite3_close(db);
    return out;
}

// Takes the preview state for the remaining fields, so a test only has to spell out the spaces it
// cares about.
WorkspaceState stateWith(std::vector<WorkspaceSpace> spaces) {
    WorkspaceState s = WorkspaceState::preview();
    s.spaces = std::move(spaces);
    return s;
}

// The initialisers run for each object, so two Roots in one test, such as from and to, get folders
// of their own.
struct Roots {
    fs::path root = testing::makeTempDir("shared");
    fs::path instance = testing::makeTempDir("instance");
};

TEST(BackupService, BacksUpStateAndRestoresItWithoutDeletingFirst) {
    Roots from;
    makeDatabase(from.root / "memory.db", "remembered");
    for (auto n : {"a", "b", "c"}) testing::writeFile(from.instance / "runs" / n / "run.json", "{}");
    testing::writeFile(from.instance / "skills/s.md", "skill");
    testing::writeFile(from.instance / "agent-sessions.json", "[]");
    // Hang reports are not part of a backup: they appear neither in the counts below nor in the
    // restored folder.
    testing::writeFile(from.instance / "hang-reports/hang-x.txt", "no");
    auto defaults = UserDefaults::throwaway();
    using T = WorkspaceSpace::Tint;
    // Each space tests one rule of the manifest's project list. Spaces 2 and 4 share /p/a and both
    // stay, space 3 is on a remote host and space 5 has no path, so both drop out. Sorted, that
    // gives /p/a, /p/a, /p/b, while the workspaces count still covers all 5.
    auto state = stateWith({WorkspaceSpace::make("1", "B", "", T::blue, "/p/b"),
                            WorkspaceSpace::make("2", "A", "", T::red, "/p/a"),
                            WorkspaceSpace::make("3", "R", "", T::red, "/p/remote", "host-1"),
                            WorkspaceSpace::make("4", "A2", "", T::red, "/p/a"), WorkspaceSpace::make("5", "N", "", T::red)});
    ASSERT_TRUE(WorkspaceStateStorage::save(state, *defaults));

    auto archive = testing::makeTempDir("out") / "Kestrune 2026-12-14.dranvel-backup";
    auto now = dates::fromUnixSeconds(1'797'283'000);
    auto made = BackupService::createBackup(archive, from.root, from.instance, "1.4.0", now, *defaults);
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_EQ(made->manifest.projects, (std::vector<std::string>{"/p/a", "/p/a", "/p/b"}));
    // A plain file counts as 1 whatever it holds: agent-sessions.json is an empty array here and
    // still gives 1. The three run folders give 3.
    EXPECT_EQ(made->manifest.counts, (std::map<std::string, int64_t>{
        {"agent-sessions.json", 1}, {"memory.db", 1}, {"runs", 3}, {"skills", 1}, {"workspaces", 5}}));
    struct stat st{};
    ASSERT_EQ(::stat(archive.c_str(), &st), 0);
    // The mask drops the file type bits; what remains must be read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(made->bytes, st.st_size);

    Roots to;
    makeDatabase(to.root / "memory.db", "stale");
    // SQLite looks for a -wal file beside a database when it opens it, so a log that belonged to
    // the replaced database must not survive next to the restored one.
    testing::writeFile(to.root / "memory.db-wal", "stale log");
    // A folder that is in the archive replaces the old one as a whole and is not merged with it,
    // so runs/old has to be gone afterwards.
    testing::writeFile(to.instance / "runs/old/run.json", "{}");
    testing::writeFile(to.instance / "assistant/keep.json", "mine");  // not in the archive: untouched
    std::vector<std::string> calls;
    // The hooks write to one list, so the check covers their order as well as that each ran once.
    BackupService::RestoreHooks hooks{[&] { calls.push_back("stop"); }, [&] { calls.push_back("start"); }};
    auto restored = BackupService::restore(archive, to.root, to.instance, hooks);
    ASSERT_TRUE(restored) << restored.error().message();
    EXPECT_EQ(restored->manifest, made->manifest);
    EXPECT_FALSE(restored->check.needsRelocation);
    EXPECT_EQ(calls, (std::vector<std::string>{"stop", "start"}));
    EXPECT_EQ(readDatabase(to.root / "memory.db"), "remembered");
    EXPECT_FALSE(fs::exists(to.root / "memory.db-wal"));
    EXPECT_TRUE(fs::exists(to.instance / "runs/c/run.json"));
    EXPECT_FALSE(fs::exists(to.instance / "runs/old"));
    EXPECT_EQ(testing::readFile(to.instance / "assistant/keep.json"), "mine");
    EXPECT_FALSE(fs::exists(to.instance / "hang-reports"));
    // Entries with ".restore-" in their name may exist only while a restore is at work; none may
    // be left in the instance folder.
    for (const auto& e : fs::directory_iterator(to.instance))
        EXPECT_EQ(e.path().filename().string().find(".restore-"), std::string::npos) << e.path();

    // The restored list waits for the next launch, then replaces what the window saved meanwhile.
    auto live = UserDefaults::throwaway();
    // Saves an empty list first, so the 5 spaces loaded later can only come from the backup.
    // Applying uses the pending list up: the second call finds nothing and returns false, so later
    // changes are not overwritten at every launch.
    ASSERT_TRUE(WorkspaceStateStorage::save(stateWith({}), *live));
    EXPECT_TRUE(restored->workspaceStatePending);
    EXPECT_TRUE(BackupService::applyPendingWorkspaceState(to.instance, *live));
    EXPECT_EQ(WorkspaceStateStorage::load(*live)->spaces.size(), 5u);
    EXPECT_FALSE(BackupService::applyPendingWorkspaceState(to.instance, *live));
}

TEST(BackupService, EmptyStateGivesManifestAndWorkspacesOnly) {
    Roots r;
    auto defaults = UserDefaults::throwaway();
    ASSERT_TRUE(WorkspaceStateStorage::save(stateWith({}), *defaults));
    auto archive = testing::makeTempDir("out") / "b.dranvel-backup";
    auto made = BackupService::createBackup(archive, r.root, r.instance, "1.0", Date{}, *defaults);
    ASSERT_TRUE(made);
    // Items that do not exist are left out of the counts instead of being listed as 0; only
    // workspaces is there with a zero.
    EXPECT_EQ(made->manifest.counts, (std::map<std::string, int64_t>{{"workspaces", 0}}));
    SubprocessOptions list;
    list.executable = "/usr/bin/tar";
    list.arguments = {"-tzf", archive.string()};
    auto names = runSubprocess(list);
    ASSERT_TRUE(names);
    std::set<std::string> members;
    std::istringstream lines(names->standardOutput);
    // tar may list the archived folder itself as "./", which is no member of interest.
    for (std::string l; std::getline(lines, l);)
        if (l != "." && l != "./") members.insert(l);
    EXPECT_EQ(members, (std::set<std::string>{"./manifest.json", "./workspace-state.json"}));
}

// An archive made by the system's tar (or python for names tar will not write) from a folder.
fs::path archiveOf(const fs::path& folder, const std::string& extraMember = "") {
    // The folder is added under ".", so members are named like ./manifest.json. tarfile stores a
    // symbolic link as a link and does not follow it, which the link case below needs. An extra
    // member goes in last with the two bytes "hi", matching its size of 2; an empty name adds
    // none.
    auto out = testing::makeTempDir("arch") / "x.dranvel-backup";
    SubprocessOptions o;
    o.executable = "/usr/bin/python3";
    o.arguments = {"-c",
                   "import tarfile,sys,io\n"
                   "t=tarfile.open(sys.argv[1],'w:gz')\n"
                   "t.add(sys.argv[2],arcname='.')\n"
                   "if sys.argv[3]:\n"
                   "  i=tarfile.TarInfo(sys.argv[3]); i.size=2; t.addfile(i,io.BytesIO(b'hi'))\n"
                   "t.close()\n",
                   out.string(), folder.string(), extraMember};
    auto r = runSubprocess(o);
    EXPECT_TRUE(r && r->succeeded()) << (r ? r->standardError : r.error().message);
    return out;
}

// Only the format version varies: 1 is accepted and 2 is refused as newer. The home folder is one
// that differs from the real one, so a restore that succeeds also has to ask for relocation.
std::string manifestText(int version) {
    return "{\"appVersion\":\"1\",\"counts\":{},\"createdAt\":\"2026-12-14T21:16:23Z\",\"formatVersion\":" +
           std::to_string(version) + ",\"homeDirectory\":\"/elsewhere\",\"projects\":[]}";
}

TEST(BackupService, RefusesBadArchivesBeforeChangingAnything) {
    Roots r;
    testing::writeFile(r.instance / "skills/mine.md", "mine");
    auto untouched = [&] { return testing::readFile(r.instance / "skills/mine.md") == "mine"; };

    // An empty manifest text means no manifest.json at all. The staged skills folder is always
    // there, so a restore that wrongly went ahead would replace mine.md and be noticed by
    // untouched().
    auto staged = [](const std::string& manifest) {
        auto dir = testing::makeTempDir("stage");
        if (!manifest.empty()) testing::writeFile(dir / "manifest.json", manifest);
        testing::writeFile(dir / "skills/theirs.md", "theirs");
        return dir;
    };
    auto newer = BackupService::restore(archiveOf(staged(manifestText(2))), r.root, r.instance);
    ASSERT_FALSE(newer);
    ASSERT_TRUE(newer.error().refusal);
    EXPECT_EQ(*newer.error().refusal, (DranvelBackup::RestoreRefusal{DranvelBackup::RestoreRefusal::Kind::newerFormat, 2}));

    auto noManifest = BackupService::restore(archiveOf(staged("")), r.root, r.instance);
    ASSERT_FALSE(noManifest);
    EXPECT_EQ(noManifest.error().refusal->kind, DranvelBackup::RestoreRefusal::Kind::unreadableManifest);
    // Each refused manifest says what it is: none, another program's, or a damaged one of ours.
    struct Case {
        std::string manifest, says;
    } manifests[] = {
        {"", "This file is not a Kestrune backup: it holds no manifest.json."},
        {R"({"name":"photos","version":"3.1","files":12})",
         "This file is not a Kestrune backup: its manifest.json was written by another program."},
        {R"(["not", "an", "object"])", "This file is not a Kestrune backup: its manifest.json was written by another program."},
        {R"({"formatVersion":1,"appVersion":"1.0","createdAt":"2026-03-14T09:00:00Z","homeDirectory":"/home/me","projects":[]})",
         "This backup's manifest.json cannot be read (counts: missing)."},
        {"{\"formatVersion\":", "This backup's manifest.json cannot be read (not valid JSON"},
    };
    for (const auto& c : manifests) {
        auto refused = BackupService::restore(archiveOf(staged(c.manifest)), r.root, r.instance);
        ASSERT_FALSE(refused) << c.manifest;
        ASSERT_TRUE(refused.error().refusal) << c.manifest;
        EXPECT_EQ(refused.error().refusal->kind, DranvelBackup::RestoreRefusal::Kind::unreadableManifest);
        // rfind with position 0 matches at the start only. A prefix is enough because the invalid
        // JSON message goes on after the expected text.
        EXPECT_EQ(refused.error().message().rfind(c.says, 0), 0u) << refused.error().message();
    }

    auto junk = testing::makeTempDir("junk") / "junk.dranvel-backup";
    testing::writeFile(junk, "this is not an archive");
    auto notTar = BackupService::restore(junk, r.root, r.instance);
    ASSERT_FALSE(notTar);
    EXPECT_EQ(notTar.error().kind, BackupService::Failure::Kind::restore);
    EXPECT_EQ(notTar.error().message().rfind("The backup could not be restored: ", 0), 0u);

    // The manifest is valid here, so the member name alone must cause the failure. In the third
    // name skills/.. cancels out and the second .. leaves the target folder, so checking only the
    // start of a name would miss it.
    for (std::string member : {"../escaped.txt", "/tmp/absolute.txt", "./skills/../../up.txt"}) {
        auto bad = BackupService::restore(archiveOf(staged(manifestText(1)), member), r.root, r.instance);
        ASSERT_FALSE(bad) << member;
        EXPECT_EQ(bad.error().kind, BackupService::Failure::Kind::restore) << member;
    }
    auto linked = staged(manifestText(1));
    fs::create_symlink("/etc", linked / "skills/link");
    auto withLink = BackupService::restore(archiveOf(linked), r.root, r.instance);
    ASSERT_FALSE(withLink);
    EXPECT_NE(withLink.error().detail.find("link"), std::string::npos);
    // All refusals above used the same folders, so this one check covers every one of them.
    EXPECT_TRUE(untouched());
    EXPECT_FALSE(fs::exists(r.instance.parent_path() / "escaped.txt"));

    // A good archive from another home folder asks for relocation.
    std::vector<std::pair<std::string, std::string>> relocations;
    BackupService::RestoreHooks hooks;
    // Only relocate is set; the restore has to cope with stop and start being empty.
    hooks.relocate = [&](const std::string& from, const std::string& to, const std::vector<WorkspaceSpace>&,
                         const fs::path& instance) {
        relocations.emplace_back(from, to);
        EXPECT_EQ(instance, r.instance);
    };
    auto moved = BackupService::restore(archiveOf(staged(manifestText(1))), r.root, r.instance, hooks);
    ASSERT_TRUE(moved) << moved.error().message();
    ASSERT_EQ(relocations.size(), 1u);
    EXPECT_EQ(relocations[0].first, "/elsewhere");
    EXPECT_EQ(relocations[0].second, paths::home().string());
    EXPECT_TRUE(moved->check.needsRelocation);
    EXPECT_EQ(moved->check.from, "/elsewhere");
    // The skills folder is swapped whole: theirs.md is in and mine.md, which the archive lacks, is
    // gone.
    EXPECT_EQ(testing::readFile(r.instance / "skills/theirs.md"), "theirs");
    EXPECT_FALSE(fs::exists(r.instance / "skills/mine.md"));
}

TEST(BackupService, ARestoreThatFailsPartWayChangesNothing) {
    Roots r;
    testing::writeFile(r.instance / "skills/mine.md", "mine");
    auto stage = testing::makeTempDir("stage");
    testing::writeFile(stage / "manifest.json", manifestText(1));
    testing::writeFile(stage / "skills/theirs.md", "theirs");
    // The database goes to the shared root and the skills to the instance folder, so a failure at
    // one place must also leave the other as it was.
    testing::writeFile(stage / "memory.db", "db");
    // The shared root is a file: the database cannot go in, after the skills could have.
    auto blocked = testing::makeTempDir("blocked") / "root";
    testing::writeFile(blocked, "not a folder");
    auto failed = BackupService::restore(archiveOf(stage), blocked, r.instance);
    ASSERT_FALSE(failed);
    EXPECT_EQ(testing::readFile(r.instance / "skills/mine.md"), "mine");
    EXPECT_FALSE(fs::exists(r.instance / "skills/theirs.md"));
    // No entry may start with a dot, so hidden working copies must be cleared away after a failure
    // too.
    for (const auto& entry : fs::directory_iterator(r.instance))
        EXPECT_EQ(entry.path().filename().string().rfind(".", 0), std::string::npos) << entry.path();
}

TEST(BackupService, SnapshotFailureNamesTheDatabase) {
    Roots r;
    // SQLite does not read a file's header on opening it, so text like this comes to light only at
    // the first real access; that late error must still be reported as one of the database.
    testing::writeFile(r.root / "memory.db", "not a database at all, just text that is long enough");
    auto made = BackupService::createBackup(testing::makeTempDir() / "b", r.root, r.instance, "1", Date{},
                                            *UserDefaults::throwaway());
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind, BackupService::Failure::Kind::sqlite);
    EXPECT_EQ(made.error().message().rfind("The memory database could not be snapshotted: ", 0), 0u);
}

}  // namespace
}  // namespace kestrune
