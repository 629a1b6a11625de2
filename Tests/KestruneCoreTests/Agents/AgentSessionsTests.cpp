/*
 * Checks how agent sessions are stored, listed in the launch palette and found again from the
 * files other programs leave behind. The store tests save records or write raw text in a temporary
 * folder, then load it with a cutoff and look at the file itself. The discovery tests build small
 * folder trees and stamp each session a few seconds before or after a fixed launch time, so that
 * the choice between them depends on age, folder and name. Both groups rest on at(), record() and
 * touch(), which make times and records predictable.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Agents/AgentDetectionRules.h"
#include "Agents/AgentSessions.h"
#include "Agents/Pricing.h"
#include "Agents/LaunchPalette.h"
#include "Agents/SessionDiscovery.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using K = AgentPane::Kind;
using testing::makeTempDir;
using testing::readFile;
using testing::writeFile;

Date at(int64_t unix) { return dates::fromUnixSeconds(static_cast<double>(unix)); }

// Creation and last-seen time start out equal, so a test of the cutoff has to set lastSeenAt
// itself.
AgentSessionRecord record(std::string id, bool closed, int64_t created, std::string cwd = "/proj") {
    return AgentSessionRecord{id, "claude", K::claude, std::move(cwd), std::nullopt, std::nullopt, std::nullopt,
                              std::nullopt, at(created), at(created), "done", closed};
}

// Sets access and modification time alike. It returns void because gtest's ASSERT macros need
// that, and a failure leaves only this helper while the calling test goes on.
void touch(const fs::path& file, Date when) {
    const double t = dates::unixSeconds(when);
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(t);
    // timespec wants whole seconds and nanoseconds apart: 12.25 becomes 12 seconds and 250,000,000
    // nanoseconds.
    times[0].tv_nsec = times[1].tv_nsec = static_cast<long>((t - static_cast<double>(static_cast<time_t>(t))) * 1e9);
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

TEST(AgentSessionStore, SavesAndLoadsWithCutoff) {
    // The two parent folders do not exist yet, so save has to create them.
    const fs::path file = makeTempDir() / "new" / "folder" / "agent-sessions.json";
    AgentSessionStore store(file);
    EXPECT_TRUE(store.load(at(0)).empty());  // missing file

    const Date t = at(1'750'000'000);
    AgentSessionRecord openAtT = record("a", false, 1'740'000'000);
    // The cutoff applies to open records and includes its own instant: seen exactly at t the
    // record stays, seen one second earlier it goes. The closed record is far older than both and
    // is still kept.
    openAtT.lastSeenAt = t + std::chrono::milliseconds(0);
    AgentSessionRecord openBefore = record("b", false, 1'740'000'000);
    openBefore.lastSeenAt = t - std::chrono::seconds(1);
    AgentSessionRecord closedOld = record("c", true, 1'700'000'000);
    closedOld.sessionID = "s-1";
    closedOld.title = "Fix build";
    closedOld.worktreePath = "/wt";
    closedOld.comparisonGroupID = "g";
    // The fraction is there to be lost: times are stored in whole seconds, and the loaded value is
    // compared without it.
    closedOld.createdAt = at(1'700'000'000) + std::chrono::milliseconds(750);
    store.save({openAtT, openBefore, closedOld});

    const std::string text = readFile(file);
    EXPECT_NE(text.find("\"createdAt\": \"2023-11-14T22:13:20Z\""), std::string::npos) << text;
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask keeps all permission bits and drops the file type, so the mode must be exactly 0600
    // with no special bit set.
    EXPECT_EQ(st.st_mode & 07777, 0600u);  // task titles and folders are this user's alone
    auto loaded = store.load(t);
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].id, "a");
    EXPECT_EQ(loaded[1].id, "c");
    EXPECT_EQ(loaded[1].createdAt, at(1'700'000'000));  // whole seconds
    EXPECT_EQ(loaded[1].title, "Fix build");

    // Absent optionals are left out; keys come sorted.
    store.save({record("plain", false, 1)});
    const std::string plain = readFile(file);
    for (const char* key : {"worktreePath", "sessionID", "title", "comparisonGroupID"})
        EXPECT_EQ(plain.find(key), std::string::npos) << key;
    // In the order of the record's fields profileID would come before lastStatus, so the second
    // check tells sorted keys from declared order.
    EXPECT_LT(plain.find("agentKind"), plain.find("createdAt"));
    EXPECT_LT(plain.find("lastStatus"), plain.find("profileID"));
}

TEST(AgentSessionStore, BadRecordsAreSkippedAndUnreadableFilesKept) {
    const fs::path dir = makeTempDir();
    const fs::path file = dir / "agent-sessions.json";
    AgentSessionStore store(file);
    // An empty file, a wrong top-level type and text that is no JSON all load as no records,
    // without an exception.
    for (const char* content : {"", "{\"not\":\"an array\"}", "garbage"}) {
        writeFile(file, content);
        EXPECT_TRUE(store.load(at(0)).empty()) << content;
    }

    const std::string good =
        R"({"id":"ok","profileID":"p","agentKind":"codex","cwd":"/x","createdAt":"2025-03-01T09:30:00Z","lastSeenAt":"2025-03-01T09:30:00Z","lastStatus":"idle","isClosed":true})";
    // One complete record followed by three that each have a single flaw: no lastStatus, an
    // agentKind the store does not accept, and a date that cannot be read. Each is skipped alone
    // and the good one survives.
    writeFile(file, "[" + good +
                        R"(,{"id":"noStatus","profileID":"p","agentKind":"codex","cwd":"/x","createdAt":"2025-03-01T09:30:00Z","lastSeenAt":"2025-03-01T09:30:00Z","isClosed":true},
                         {"id":"badKind","profileID":"p","agentKind":"gemini","cwd":"/x","createdAt":"2025-03-01T09:30:00Z","lastSeenAt":"2025-03-01T09:30:00Z","lastStatus":"idle","isClosed":true},
                         {"id":"badDate","profileID":"p","agentKind":"codex","cwd":"/x","createdAt":"yesterday","lastSeenAt":"2025-03-01T09:30:00Z","lastStatus":"idle","isClosed":true}])");
    auto loaded = store.load(at(0));
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].id, "ok");
    EXPECT_EQ(loaded[0].agentKind, K::codex);

    // The text is read before saving, because save replaces the file with the one record that
    // could be loaded. The skipped ones then live on only in the copy set aside.
    const std::string before = readFile(file);
    store.save(loaded);
    int copies = 0;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind("agent-sessions.json.unreadable-", 0) == 0) {
            ++copies;
            EXPECT_EQ(readFile(e.path()), before);
        }
    // Exactly one copy: the three bad loads above made none, so the file is set aside when saving
    // and not when reading.
    EXPECT_EQ(copies, 1);
    EXPECT_EQ(store.load(at(0)).size(), 1u);
}

// Files nested past the reader's limit once crashed the application on every start.
TEST(StoredFiles, NestedPastTheLimitTheyReadAsUnreadableNotACrash) {
    fs::path dir = testing::makeTempDir("deep");
    // The brackets balance, so only the depth of 60,000 is the problem. The outermost value is a
    // list, as the session store and the rule overlay expect.
    const std::string deep = "[{\"a\":" + std::string(60'000, '[') + std::string(60'000, ']') + ",\"b\":1}]";
    testing::writeFile(dir / "agent-sessions.json", deep);
    AgentSessionStore store(dir / "agent-sessions.json");
    EXPECT_TRUE(store.load(Date{}).empty());
    // Even saving an empty list must first set the unreadable file aside.
    store.save({});
    bool kept = false;
    for (const auto& e : fs::directory_iterator(dir))
        kept = kept || (e.path().filename().string().rfind("agent-sessions.json.unreadable-", 0) == 0 &&
                        testing::readFile(e.path()) == deep);
    EXPECT_TRUE(kept);
    // The same nesting is wrapped in an object for the price table, which then falls back to its
    // built-in values. The rule overlay below is ignored in the same way.
    testing::writeFile(dir / "pricing.json", "{\"m\":" + deep + "}");
    EXPECT_EQ(Pricing::load(dir / "pricing.json").table(), Pricing::load(std::nullopt).table());
    EXPECT_EQ(AgentDetectionCatalog::merged(AgentDetectionCatalog::bundledJSON(), deep).rules().size(),
              AgentDetectionCatalog::bundled().rules().size());
}

TEST(AgentSessionStore, PrunesClosedRecordsPerFolder) {
    std::vector<AgentSessionRecord> input;
    for (int i = 0; i < 25; ++i) input.push_back(record("c" + std::to_string(i), true, 1000 + i));
    // Placed between c4 and c5, so the test also shows that pruning keeps the input order.
    input.insert(input.begin() + 5, record("open1", false, 1));
    input.push_back(record("open2", false, 2));
    input.push_back(record("open3", false, 3));
    // Older than every closed record in /proj, it survives only because the limit counts each
    // folder separately.
    input.push_back(record("other", true, 1, "/elsewhere"));
    input.push_back(record("c0", false, 1));  // same id as a closed record: kept by id
    // /proj has 25 closed records and may keep 20, so the five oldest, c0 to c4, are due to go.
    auto kept = AgentSessionStore::pruned(input, 20);
    std::vector<std::string> ids;
    for (const auto& r : kept) ids.push_back(r.id);
    // c0 survives through its open twin; c1..c4 are the oldest closed ones and go.
    std::vector<std::string> expected{"c0", "open1"};
    for (int i = 5; i < 25; ++i) expected.push_back("c" + std::to_string(i));
    for (auto id : {"open2", "open3", "other", "c0"}) expected.push_back(id);
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(AgentSessionStore::pruned(input, 0).size(), 5u);  // the open records, c0 twice
}

TEST(LaunchPalette, Rows) {
    const auto& profiles = AgentLaunchProfile::defaultProfiles();
    std::vector<AgentLaunchProfile> withTwoShells = profiles;
    AgentLaunchProfile second = profiles[0];
    second.id = "second-shell";
    second.kind = K::terminal;
    // Appended last, so the shell row has to come from the first terminal profile in the list.
    withTwoShells.push_back(second);
    AgentSessionRecord titled = record("r1", true, 1);
    // Titles are trimmed of spaces and line breaks at both ends, which leaves "Refactor". One made
    // of spaces alone counts as no title.
    titled.title = "  \n Refactor \n";
    AgentSessionRecord blank = record("r2", false, 1);
    blank.title = "   ";
    AgentSessionRecord untitled = record("r3", false, 1);

    auto rows = paletteRows(withTwoShells, {titled, blank, untitled});
    ASSERT_TRUE(rows.shell);
    EXPECT_NE(rows.shell->id, "second-shell");
    for (const auto& a : rows.agents) EXPECT_NE(a.kind, K::terminal);
    ASSERT_EQ(rows.recents.size(), 1u);
    EXPECT_EQ(rows.recents[0], (LaunchPaletteRecent{"r1", "Refactor", std::nullopt, "/proj"}));

    auto empty = paletteRows({}, {});
    EXPECT_TRUE(empty.agents.empty());
    EXPECT_FALSE(empty.shell);
}

TEST(SessionDiscovery, ClaudeProjectSlugAndRule) {
    // Slash, underscore, dot and, in the next line, space each become a dash. Case and letters
    // such as é are kept.
    EXPECT_EQ(SessionDiscovery::claudeProjectSlug("/tmp/web_app.old"), "-tmp-web-app-old");
    EXPECT_EQ(SessionDiscovery::claudeProjectSlug("/Users/Me/My Café 2"), "-Users-Me-My-Café-2");

    const fs::path root = makeTempDir();
    const std::string cwd = "/work/proj";
    const fs::path project = root / SessionDiscovery::claudeProjectSlug(cwd);
    const Date launch = at(1'800'000'000);
    // A file changed 1 second before the launch still counts as this session, one changed 3
    // seconds before does not. The one in the subfolder is the newest of all but is ignored, since
    // only the project folder itself is searched.
    writeFile(project / "recent.jsonl", "{}\n");
    touch(project / "recent.jsonl", launch - std::chrono::seconds(1));
    writeFile(project / "stale.jsonl", "{}\n");
    touch(project / "stale.jsonl", launch - std::chrono::seconds(3));
    writeFile(project / "sub" / "deeper.jsonl", "{}\n");
    touch(project / "sub" / "deeper.jsonl", launch + std::chrono::seconds(5));

    EXPECT_EQ(SessionDiscovery::discoverClaudeSessionID(cwd, launch, root, launch, {}), "recent");
    // The last argument lists ids that must not be chosen. With "recent" ruled out the stale file
    // is no substitute.
    EXPECT_EQ(SessionDiscovery::discoverClaudeSessionID(cwd, launch, root, launch, {"recent"}), std::nullopt);
    EXPECT_EQ(SessionDiscovery::discoverSessionID(K::claude, cwd, launch, root, root, root, launch, {}), "recent");
    // These kinds have no discovery rule, so they find nothing even though the folder holds a
    // match for claude.
    for (K k : {K::opencode, K::hermes, K::grok, K::terminal})
        EXPECT_EQ(SessionDiscovery::discoverSessionID(k, cwd, launch, root, root, root, launch, {}), std::nullopt);
}

TEST(SessionDiscovery, CodexRule) {
    const fs::path root = makeTempDir();
    const Date launch = at(1'800'000'000);
    const std::string idOld = "0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b", idNew = "0199A1B2-C3D4-7E5F-8A9B-0C1D2E3F4A5C";
    const auto rollout = [&](const std::string& name, const std::string& cwd, int secondsAfter) {
        fs::path f = root / "2026" / "12" / "16" / name;
        writeFile(f, R"({"type":"session_meta","payload":{"cwd":")" + cwd + "\"}}\n");
        touch(f, launch + std::chrono::seconds(secondsAfter));
        return f;
    };
    rollout("rollout-" + idOld + ".jsonl", "/work/proj", 1);
    rollout("rollout-" + idNew + ".jsonl", "/work/other", 2);
    // The file for /work/other is one second newer, but the folder recorded inside decides, so the
    // older id is returned.
    EXPECT_EQ(SessionDiscovery::discoverCodexSessionID("/work/proj", launch, root, launch, {}), idOld);
    EXPECT_EQ(SessionDiscovery::discoverCodexSessionID("/work/proj", launch, root, launch, {idOld}), std::nullopt);
    // Neither names the folder: no session of another folder is adopted.
    EXPECT_EQ(SessionDiscovery::discoverCodexSessionID("/work/third", launch, root, launch, {}), std::nullopt);

    // The opening record written with spaces still matches on the second look.
    fs::path spaced = root / "2026" / "12" / "16" / "rollout-0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a50.jsonl";
    writeFile(spaced, "{\"type\": \"session_meta\", \"payload\": {\"cwd\": \"/work/spaced\"}}\n");
    touch(spaced, launch + std::chrono::seconds(3));
    EXPECT_EQ(SessionDiscovery::discoverCodexSessionID("/work/spaced", launch, root, launch, {}),
              "0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a50");

    // A matching head without a UUID name ends the search with nothing.
    rollout("rollout-no-uuid.jsonl", "/work/proj", 4);
    // At 4 seconds after launch this file is newer than the one with idOld, which also matches the
    // folder. The search stops at the newest match and does not go on to the older one.
    EXPECT_EQ(SessionDiscovery::discoverCodexSessionID("/work/proj", launch, root, launch, {}), std::nullopt);

    // A head cut inside a multi-byte character is not valid text and does not match first time.
    const fs::path cut = makeTempDir();
    // Uses a folder of its own, as the file without a UUID above would otherwise end this search
    // too.
    const fs::path f = cut / ("rollout-" + idOld + ".jsonl");
    std::string head = R"({"payload":{"cwd":"/work/proj","note":")";
    // Pads the text to 4095 bytes, so the two bytes of é are the 4096th and 4097th and a head of
    // 4096 bytes ends between them.
    head += std::string(4095 - head.size(), ' ') + "\xC3\xA9\"}}\n";
    writeFile(f, head);
    touch(f, launch);
    EXPECT_EQ(SessionDiscovery::discoverCodexSessionID("/work/proj", launch, cut, launch, {}), idOld);  // second look
}

TEST(SessionDiscovery, KimiRule) {
    const fs::path root = makeTempDir();
    const Date launch = at(1'800'000'000);
    const auto state = [&](const std::string& group, const std::string& name, const std::string& workDir, Date updated,
                           bool fraction = true) {
        // The time that counts is updatedAt inside the file, so these files are not touched to set
        // their modification time.
        writeFile(root / group / name / "state.json",
                  R"({"workDir":")" + workDir + R"(","updatedAt":")" + dates::iso8601(updated, fraction) + "\"}");
    };
    writeFile(root / "plain-file", "x");
    // Every entry that must be refused after the launch is newer than session_b at 2 seconds: the
    // trailing slash at 9, the time without a fraction at 8 and the name without "session_" at 7.
    // Accepting any of them by mistake would change the result.
    state("g1", "session_old", "/work/proj", launch - std::chrono::seconds(5));
    state("g1", "session_slash", "/work/proj/", launch + std::chrono::seconds(9));
    state("g2", "session_a", "/work/proj", launch + std::chrono::seconds(1));
    state("g2", "session_b", "/work/proj", launch + std::chrono::seconds(2));
    state("g2", "session_nofrac", "/work/proj", launch + std::chrono::seconds(8), false);
    state("g2", "other_c", "/work/proj", launch + std::chrono::seconds(7));
    EXPECT_EQ(SessionDiscovery::discoverKimiSessionID("/work/proj", launch, root, launch, {}), "session_b");
    // With the newest id ruled out the next one is taken, here session_a at 1 second after launch.
    EXPECT_EQ(SessionDiscovery::discoverKimiSessionID("/work/proj", launch, root, launch, {"session_b"}), "session_a");
    // A missing root gives no id and no exception.
    EXPECT_EQ(SessionDiscovery::discoverKimiSessionID("/work/proj", launch, root / "missing", launch, {}), std::nullopt);
}

}  // namespace
}  // namespace kestrune
