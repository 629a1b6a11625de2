// The graph's sources against real files: a database made with the memory server's schema (also
// locked and damaged ones), a notes folder, the notes-folder rule; loads that overtake each other;
// and the janitor's real runs in a login shell.
#include <gtest/gtest.h>

#include <QThread>
#include <atomic>
#include <set>
#include <sys/stat.h>

#include "MemoryGraph/JanitorRunner.h"
#include "MemoryGraph/MemoryDBReader.h"
#include "MemoryGraph/MemoryGraphAssembler.h"
#include "MemoryGraph/MemoryGraphViewController.h"
#include "MemoryGraph/NotesFolderReader.h"
#include "Support/LoginShell.h"
#include "Support/Paths.h"
#include "MemoryGraphTestSupport.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

using namespace graphtest;

// The pointer goes into the graph's own node list, so it holds only while that graph lives and its
// nodes stay unchanged. An unknown id gives null.
const GraphNode* nodeOf(const MemoryGraph& g, const std::string& id) {
    for (const auto& n : g.nodes)
        if (n.id == id) return &n;
    return nullptr;
}

// Each call makes its own temporary folder, so tests never share a database. The checks are EXPECT
// because ASSERT cannot be used in a function that returns a value.
std::filesystem::path serverDB() {
    auto db = testing::makeTempDir("db") / "memory.db";
    std::string schema = serverSchema();
    EXPECT_FALSE(schema.empty());
    EXPECT_EQ(exec(db, schema), "");
    return db;
}

TEST(MemoryDBReader, ReadsTheServersTablesIntoNodesAndKeptEdges) {
    auto db = serverDB();
    // The later arguments of entry go into the SQL as they stand, which is why text carries its
    // own quotes and NULL does not. The rows mix kept and dropped ones: e2 is a task, e3 is
    // superseded by e1, and "ghost" names no entity.
    ASSERT_EQ(exec(db, entry("e1", "knowledge", "", "", "'/work/app'") + entry("e2", "task", "Task") +
                           entry("e3", "knowledge", "Old", "old", "NULL", "t", "'e1'") +
                           entry("e4", "decision", "Chosen", "why", "NULL", "not a date") +
                           "INSERT INTO entities VALUES ('n1','Widget','module','t');"
                           "INSERT INTO entities VALUES ('n2','','concept','t');"
                           "INSERT INTO edges (src, dst, relation, created_at) VALUES ('n1','n2','uses','t'), ('n1','ghost','uses','t');"
                           "INSERT INTO mentions VALUES ('e1','n1'), ('e2','n1'), ('e3','n2'), ('e4','n2');"),
              "");
    MemoryGraph g = MemoryDBReader::read(db.string());
    std::vector<std::string> ids;
    for (const auto& n : g.nodes) ids.push_back(n.id);
    // Entries come before entities, and the prefix keeps an entry and an entity with the same id
    // apart.
    EXPECT_EQ(ids, (std::vector<std::string>{"server:entry:e1", "server:entry:e4", "server:entity:n1", "server:entity:n2"}));
    const GraphNode* e1 = nodeOf(g, "server:entry:e1");
    EXPECT_EQ(e1->label, "e1");  // no title: the bare id
    EXPECT_EQ(e1->detail.body, std::nullopt);  // an empty body is no body
    EXPECT_EQ(e1->detail.project, "/work/app");
    // ASSERT ends the test here when there is no time, before the next line dereferences the
    // optional.
    ASSERT_TRUE(e1->timestamp);
    EXPECT_DOUBLE_EQ(*e1->timestamp, 1783339982.0);  // 2026-07-06T12:13:02Z
    // A date that cannot be parsed costs the node its timestamp, not its place in the graph.
    EXPECT_EQ(nodeOf(g, "server:entry:e4")->timestamp, std::nullopt);
    // An entity with an empty name falls back to its bare id, as an untitled entry does.
    EXPECT_EQ(nodeOf(g, "server:entity:n2")->label, "n2");
    // Six rows go in (two edges, four mentions) and three come out, since an edge is kept only
    // when both ends are nodes. Those to "ghost" and from e2 and e3 fall away. The order counts
    // too: rows of the edges table first, then mentions, which run from entry to entity.
    std::vector<GraphEdge> expected = {
        {"server:entity:n1", "server:entity:n2", "uses", NodeSource::server},
        {"server:entry:e1", "server:entity:n1", "mentions", NodeSource::server},
        {"server:entry:e4", "server:entity:n2", "mentions", NodeSource::server},
    };
    EXPECT_EQ(g.edges, expected);
}

TEST(MemoryDBReader, UnreadableDatabasesGiveTheEmptyGraphAndSayWhyWhenTheyAreBroken) {
    auto dir = testing::makeTempDir("bad");
    auto text = dir / "notes.txt";
    writeFile(text, "just some text, long enough to be looked at as a header of a database file\n");
    auto partial = dir / "partial.db";
    // Only the two node tables exist here. The missing edges and mentions tables must read as no
    // edges, not as damage, so both nodes still arrive and no problem is reported.
    ASSERT_EQ(exec(partial, "CREATE TABLE entries (id, type, title, body, project, status, updated_at, superseded_by);"
                            "CREATE TABLE entities (id, name, kind);"
                            "INSERT INTO entries VALUES ('a','k','A','','p','s','t',NULL);"
                            "INSERT INTO entities VALUES ('n','N','c');"),
              "");
    struct Case {
        std::filesystem::path path;
        size_t nodes;
        bool problem;
    };
    // An absent file is a normal state and stays silent, while a file that is no database must
    // give a line saying so.
    for (const auto& c : std::vector<Case>{{dir / "absent.db", 0, false}, {text, 0, true}, {partial, 2, false}}) {
        auto reading = MemoryDBReader::load(c.path.string());
        EXPECT_EQ(reading.graph.nodes.size(), c.nodes) << c.path;
        EXPECT_TRUE(reading.graph.edges.empty()) << c.path;
        EXPECT_EQ(!reading.problem.empty(), c.problem) << c.path << ": " << reading.problem;
    }
}

TEST(MemoryDBReader, ALockedDatabaseGivesTheEmptyGraphAndALineInsteadOfWaitingForever) {
    auto db = serverDB();
    // A rollback journal is needed for this test: in WAL mode readers carry on beside a writer,
    // and the lock below would not stop the load.
    ASSERT_EQ(exec(db, "PRAGMA journal_mode=DELETE;" + entry("e1", "knowledge", "One")), "");
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &writer), SQLITE_OK);
    // EXCLUSIVE takes the lock at once, without waiting for a first write, so the load below is
    // sure to meet it.
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
    auto reading = MemoryDBReader::load(db.string(), 100);
    EXPECT_TRUE(reading.graph.nodes.empty());
    EXPECT_NE(reading.problem.find("locked"), std::string::npos) << reading.problem;
    sqlite3_exec(writer, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
    // Once the lock is gone the same file gives its one entry, which shows that the empty graph
    // came from the lock and not from the data.
    EXPECT_EQ(MemoryDBReader::load(db.string()).graph.nodes.size(), 1u);
}

TEST(NotesFolderReader, ReadsEveryMarkdownFileOfTheTreeWhateverTheCaseOfItsExtension) {
    auto dir = testing::makeTempDir("notes");
    // The link [[b]] has to find b.MD despite the upper-case extension; it is the one edge
    // expected below.
    writeFile(dir / "a.md", "# A\nsee [[b]]");
    writeFile(dir / "b.MD", "# B");
    writeFile(dir / "c.txt", "# C");
    writeFile(dir / "sub" / "d.md", "# D");
    // The byte 0xff never occurs in UTF-8. The space after \xfe also ends the hex escape, which
    // would otherwise swallow the letters of "bad".
    writeFile(dir / ".hidden" / "e.md", std::string("\xff\xfe bad", 6));  // not UTF-8: left out
    // A folder whose name ends in .md must not be taken for a note.
    std::filesystem::create_directories(dir / "folder.md");
    MemoryGraph g = NotesFolderReader::read(dir.string());
    // A set is used because the order in which a directory lists its files is not fixed.
    std::set<std::string> labels;
    for (const auto& n : g.nodes) labels.insert(n.label);
    EXPECT_EQ(labels, (std::set<std::string>{"A", "B", "D"}));
    ASSERT_EQ(g.edges.size(), 1u);
    // A missing folder, or a file where a folder is expected, gives an empty graph instead of an
    // error.
    EXPECT_TRUE(NotesFolderReader::read((dir / "missing").string()).nodes.empty());
    EXPECT_TRUE(NotesFolderReader::read((dir / "c.txt").string()).nodes.empty());
}

// A note at the limit is read; one past it, a FIFO or one that is no UTF-8 is left out with a
// line naming it (from the notes folder) and why, and the notes beside it still read.
TEST(NotesFolderReader, LeavesOutWhatIsPastTheLimitsAndSaysWhy) {
    auto dir = testing::makeTempDir("notes-limits");
    // The heading line takes 5 bytes, so the file holds exactly maxNoteBytes.
    writeFile(dir / "at-limit.md", "# At\n" + std::string(NotesFolderReader::maxNoteBytes - 5, 'a'));
    writeFile(dir / "deep" / "past.md", std::string(NotesFolderReader::maxNoteBytes + 1, 'a'));
    writeFile(dir / "latin1.md", "# caf\xe9");
    // Opening a FIFO for reading normally blocks until someone writes to it, so a reader that
    // opened it like a plain file would hang here.
    ASSERT_EQ(::mkfifo((dir / "pipe.md").c_str(), 0600), 0);
    auto reading = NotesFolderReader::readReporting(dir.string());
    std::set<std::string> labels;
    for (const auto& n : reading.graph.nodes) labels.insert(n.label);
    EXPECT_EQ(labels, (std::set<std::string>{"At"}));
    std::set<std::string> skipped(reading.skipped.begin(), reading.skipped.end());
    // One byte over the limit reads as 1.1 MB because the size is rounded up; rounded to the
    // nearest it would say 1.0 MB, the same as the limit.
    EXPECT_EQ(skipped, (std::set<std::string>{
                           "deep/past.md was skipped: it is 1.1 MB, more than the 1.0 MB a note may hold.",
                           "latin1.md was skipped: it is not UTF-8 text.",
                           "pipe.md was skipped: it is not a regular file.",
                       }));
}

TEST(MemoryGraphAssembler, NotesFolderFollowsTheSettingThenTheWorkspace) {
    std::string home = paths::home().string();
    struct Case {
        std::optional<std::string> workspace;
        std::string setting;
        std::string folder;
    };
    // A setting wins over the workspace once it is trimmed and its ~ expanded. A blank one, such
    // as the lone tab, counts as unset: then /work/app becomes the folder name -work-app, and an
    // empty or absent workspace gives the whole projects folder.
    for (const auto& c : std::vector<Case>{{"/work/app", "  ~/notes \n", home + "/notes"},
                                           {"/work/app", "", home + "/.claude/projects/-work-app/memory"},
                                           {"", "", home + "/.claude/projects"},
                                           {std::nullopt, "\t", home + "/.claude/projects"}})
        EXPECT_EQ(MemoryGraphAssembler::notesFolder(c.workspace, c.setting), c.folder) << c.setting;
}

TEST(MemoryGraphViewController, AnOlderLoadFinishingLateNeverReplacesTheNewerGraph) {
    graphApp();
    MemoryGraphViewController model;
    // Atomic because the two loads overlap and may count from different threads.
    std::atomic<int> calls = 0;
    model.setSources({[] { return std::string("/nowhere.db"); }, [] { return std::string(); },
                      [&](std::string, std::string, std::optional<std::string> workspace) {
                          int call = ++calls;
                          // The first load, for the first workspace, is the slow one.
                          if (call == 1) QThread::msleep(400);
                          MemoryGraph g;
                          // The label carries the workspace, so the graph on show tells which load
                          // it came from.
                          g.nodes.push_back({"n", workspace.value_or("none"), "k", NodeSource::server, {}, std::nullopt});
                          return MemoryGraphAssembler::Assembled{g, {}, {}};
                      }});
    model.setWorkspacePath("/first");
    model.appear();
    // appear() returns while the load still runs, so the workspace can change in the middle of it.
    EXPECT_TRUE(model.isLoading());
    model.setWorkspacePath("/second");  // a workspace change loads again
    ASSERT_TRUE(testing::pumpUntil([&] { return calls == 2 && !model.isLoading(); }));
    // The wait of 600 ms outlasts the 400 ms sleep and keeps events running, so the late result
    // has its chance to arrive and be dropped.
    testing::spin(600);  // the slow first load is done by now
    ASSERT_EQ(model.graph().nodes.size(), 1u);
    EXPECT_EQ(model.graph().nodes[0].label, "/second");
    EXPECT_FALSE(model.isLoading());
    model.appear();  // a further appearance loads nothing
    testing::spin(50);
    EXPECT_EQ(calls, 2);
}

TEST(MemoryGraphViewController, SelectionDetailsAndConnectedNodes) {
    graphApp();
    MemoryGraphViewController model;
    MemoryGraph g;
    g.nodes = {{"a", "Alpha", "knowledge", NodeSource::server, {"body", "proj", "active", std::nullopt}, std::nullopt},
               {"b", "Beta", "note", NodeSource::imported, {std::nullopt, std::nullopt, std::nullopt, "/n/b.md"}, std::nullopt},
               {"c", "Gamma", "k", NodeSource::server, {}, std::nullopt},
               {"d", "Lonely", "k", NodeSource::server, {}, std::nullopt}};
    // Three edges join a and b, in both directions, c has one to a and one to itself, and d has
    // none. Direction does not matter for being connected: c points at a, yet a lists c.
    g.edges = {{"a", "b", "x", NodeSource::server}, {"b", "a", "y", NodeSource::server}, {"a", "b", "z", NodeSource::server},
               {"c", "a", "x", NodeSource::server}, {"c", "c", "self", NodeSource::server}};
    model.setSources({[] { return std::string(); }, [] { return std::string(); },
                      [g](std::string, std::string, std::optional<std::string>) { return MemoryGraphAssembler::Assembled{g, {}, {}}; }});
    model.appear();
    ASSERT_TRUE(testing::pumpUntil([&] { return !model.isLoading(); }));

    auto ids = [&](const std::string& id) {
        std::vector<std::string> out;
        for (const auto& n : model.connectedNodes(id)) out.push_back(n.id);
        return out;
    };
    EXPECT_EQ(ids("a"), (std::vector<std::string>{"b", "c"}));  // b three times, listed once
    EXPECT_EQ(ids("c"), (std::vector<std::string>{"a", "c"}));  // an edge to itself lists itself
    EXPECT_TRUE(ids("d").empty());

    model.selectFromPage("b");
    EXPECT_EQ(model.selectedSourceLine(), QString::fromUtf8("Note \u00B7 note"));
    EXPECT_EQ(model.selectedPath(), "/n/b.md");
    // The list for the panel merges repeats as well: three edges to a make one row.
    EXPECT_EQ(model.connected()->count(), 1);
    model.selectConnected("a");
    EXPECT_EQ(model.selectedSourceLine(), QString::fromUtf8("Server \u00B7 knowledge"));
    EXPECT_EQ(model.selectedProject(), "proj");
    // An id that is not in the graph clears the selection instead of leaving a selected.
    model.selectFromPage("not-there");
    EXPECT_FALSE(model.hasSelection());
    model.selectFromPage("a");
    model.reload();  // every load closes the panel
    // Nothing is pumped in between, so the selection must be gone as soon as reload() returns, not
    // when the load ends.
    EXPECT_FALSE(model.hasSelection());
}

TEST(JanitorRunner, RealRunsEndByTheirStatusTheirTimeLimitOrAShellThatIsMissing) {
    graphApp();
    // The logs folder does not exist yet; the runner has to create it, and the pid file further
    // down relies on that.
    auto log = testing::makeTempDir("janitor") / "logs" / "janitor.log";
    // Turns the callback into a plain return value by pumping events until it comes. If it never
    // comes, the check inside fails, and the fallback of true makes a caller that expects false
    // fail too.
    auto runOnce = [&](int limitMs, const std::string& shell, const std::string& command) {
        std::optional<bool> result;
        JanitorRunner::processSpawnWithin(limitMs, shell, command, log, [&](bool ok) { result = ok; });
        EXPECT_TRUE(testing::pumpUntil([&] { return result.has_value(); }, std::chrono::seconds(10))) << command;
        return result.value_or(true);
    };
    const std::string& shell = loginshell::userShell();
    // Output on stderr is no failure; the exit status alone decides.
    EXPECT_TRUE(runOnce(10000, shell, "echo first; echo err >&2"));
    EXPECT_TRUE(runOnce(10000, shell, "echo second"));
    EXPECT_EQ(testing::readFile(log), "second\n");  // only the latest run is kept
    EXPECT_FALSE(runOnce(10000, shell, "exit 1"));
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(runOnce(300, shell, "sleep 30"));
    // Ending within 5 seconds shows that the 300 ms limit stopped the run, as the sleep alone
    // would take 30.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_FALSE(runOnce(10000, "/nonexistent/zsh", "true"));
    // A janitor that reads its input finds it at its end rather than waiting on it.
    EXPECT_TRUE(runOnce(10000, shell, "cat; echo read"));
    // At the time limit the whole group goes, the shell's children with it.
    const auto pidFile = log.parent_path() / "child.pid";
    // The & makes sleep a child of the shell, $! writes down its pid, and wait keeps the shell
    // itself running until the limit strikes.
    EXPECT_FALSE(runOnce(300, shell, "sleep 30 & echo $! > '" + pidFile.string() + "'; wait"));
    const pid_t child = pid_t(std::stol(testing::readFile(pidFile)));
    // Signal 0 only asks whether the pid exists, and a killed process still does until its parent
    // reaps it, so state Z counts as dead. The state stands two characters after the last ')',
    // searched from the end because a process name may hold brackets: in "812 (sleep) Z 1" the
    // bracket is at 10 and Z at 12. Without a bracket in the text, the answer of kill stands.
    auto alive = [](pid_t pid) {
        if (::kill(pid, 0) != 0) return false;
        const std::string stat = testing::readFile("/proc/" + std::to_string(pid) + "/stat");
        const size_t close = stat.rfind(')');
        return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z';
    };
    // Polled, because the child may vanish a moment after the run has reported its end.
    EXPECT_TRUE(testing::pumpUntil([&] { return !alive(child); }, std::chrono::seconds(10)));
}

}  // namespace
}  // namespace kestrune
