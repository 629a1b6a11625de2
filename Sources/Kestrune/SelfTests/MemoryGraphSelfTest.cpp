/*
 * Builds a small SQLite database and two Markdown notes in a scratch folder, reads each with its
 * own reader, merges the two graphs and compares the result with fixed expectations. The fixture
 * mixes rows and links that must survive with ones that must be dropped, so `check` looks at both
 * presence and absence. The expected counts follow from the fixture: a change to one needs a
 * change to the other.
 */
#include "SelfTests/MemoryGraphSelfTest.h"

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "Memory/MemoryGraph.h"
#include "MemoryGraph/MemoryDBReader.h"
#include "MemoryGraph/NotesFolderReader.h"
#include "SelfTests/SelfTestSupport.h"
#include "Support/AtomicFile.h"
#include "Support/Paths.h"
#include "Support/UUID.h"

namespace kestrune::MemoryGraphSelfTest {

namespace {

struct Failure {
    std::string message;
};

int32_t fail(const std::string& why) {
    std::fprintf(stderr, "memory-graph self-test failed; %s\n", why.c_str());
    return 1;
}

// Each row has a part in `check`. Entry e1 is the one that stays; e2 is a task and e3 is
// superseded by e1, so both must vanish. The mention of n2 by e3 must go with it, although n2
// itself remains.
constexpr const char* fixtureSQL = R"(
CREATE TABLE entries (id TEXT PRIMARY KEY, type TEXT, title TEXT, body TEXT, project TEXT, agent TEXT,
  status TEXT, created_at TEXT, updated_at TEXT, superseded_by TEXT);
CREATE TABLE entities (id TEXT PRIMARY KEY, name TEXT, kind TEXT);
CREATE TABLE edges (src TEXT, dst TEXT, relation TEXT, entry_id TEXT, created_at TEXT);
CREATE TABLE mentions (entry_id TEXT, entity_id TEXT);
INSERT INTO entries VALUES ('e1','knowledge','Entry One','body one','proj',NULL,'active','t','2026-07-06T12:13:02Z',NULL);
INSERT INTO entries VALUES ('e2','task','Entry Two','body two','proj',NULL,'done','t','t',NULL);
INSERT INTO entities VALUES ('n1','Widget','module');
INSERT INTO entities VALUES ('n2','Gadget','concept');
INSERT INTO entries VALUES ('e3','knowledge','Superseded','old','proj',NULL,'active','t','t','e1');
INSERT INTO edges VALUES ('n1','n2','uses','e1','t');
INSERT INTO mentions VALUES ('e1','n1');
INSERT INTO mentions VALUES ('e3','n2');
)";

std::optional<Failure> makeFixtureDB(const std::filesystem::path& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and it has to be closed all
        // the same.
        if (db) sqlite3_close(db);
        return Failure{"open fixture db failed"};
    }
    char* error = nullptr;
    std::optional<Failure> failure;
    if (sqlite3_exec(db, fixtureSQL, nullptr, nullptr, &error) != SQLITE_OK)
        failure = Failure{std::string("exec fixture schema failed: ") + (error ? error : "unknown")};
    // Freed after the message was copied into `failure`; with no error the pointer is null, which
    // `sqlite3_free` accepts.
    sqlite3_free(error);
    sqlite3_close(db);
    return failure;
}

// The pointer leads into `g.nodes` and holds as long as that vector is not changed; null when the
// id is absent.
const GraphNode* node(const MemoryGraph& g, const std::string& id) {
    for (const auto& n : g.nodes)
        if (n.id == id) return &n;
    return nullptr;
}

// A null `relation` or an empty `source` matches anything, so the note links below are checked by
// their ends alone.
bool hasEdge(const MemoryGraph& g, const std::string& from, const std::string& to, const char* relation = nullptr,
             std::optional<NodeSource> source = std::nullopt) {
    for (const auto& e : g.edges)
        if (e.from == from && e.to == to && (!relation || e.relation == relation) && (!source || e.source == *source))
            return true;
    return false;
}

// Returns the first mismatch, or nullopt when the graph is as expected. The pointers from `node`
// are tested for null before later lines read through them.
std::optional<std::string> check(const MemoryGraph& g) {
    // Five are e1, n1 and n2 from the database plus the notes alpha and beta; e2 and e3 would make
    // it seven.
    if (g.nodes.size() != 5) return "node count " + std::to_string(g.nodes.size()) + " != 5";
    if (node(g, "server:entry:e2")) return "task entry e2 not excluded from the map";
    auto* e1 = node(g, "server:entry:e1");
    if (!e1 || e1->source != NodeSource::server) return "missing server:entry:e1";
    auto* n1 = node(g, "server:entity:n1");
    if (!n1 || n1->source != NodeSource::server) return "missing server:entity:n1";
    // The front matter's name must win over the heading "Ignored H1".
    auto* alpha = node(g, "note:alpha");
    if (!alpha || alpha->label != "Alpha" || alpha->source != NodeSource::imported) return "alpha label/id wrong";
    // This note has no front matter, so its label comes from the heading. Its id stays
    // "note:beta", and the link [[Beta]] must find it although the label reads "Beta Note".
    auto* beta = node(g, "note:beta");
    if (!beta || beta->label != "Beta Note") return "beta label/id wrong";
    if (node(g, "server:entry:e3")) return "superseded entry e3 not excluded";
    if (e1->kind != "knowledge" || e1->detail.project != "proj" || e1->detail.status != "active") return "e1 kind/detail wrong";
    if (n1->kind != "module") return "n1 kind wrong";
    // In e1's row updated_at alone holds a real date; created_at is just "t", so the timestamp has
    // to come from updated_at.
    if (!e1->timestamp) return "e1 timestamp not set";
    // Four are n1 to n2, e1 to n1, and one link each way between alpha and beta. The mention by e3
    // and the link to [[Ghost]], a note that doesn't exist, would make it six.
    if (g.edges.size() != 4) return "edge count " + std::to_string(g.edges.size()) + " != 4";
    if (!hasEdge(g, "server:entity:n1", "server:entity:n2", "uses", NodeSource::server)) return "missing server edge";
    for (const auto& e : g.edges)
        if (e.from == "server:entry:e3") return "dangling mention from superseded e3 not dropped";
    if (!hasEdge(g, "server:entry:e1", "server:entity:n1", "mentions")) return "missing mention edge";
    if (!hasEdge(g, "note:alpha", "note:beta")) return "missing alpha->beta";
    if (!hasEdge(g, "note:beta", "note:alpha")) return "missing beta->alpha";
    for (const auto& e : g.edges)
        if (e.to == "note:ghost") return "ghost dangling edge not dropped";
    return std::nullopt;
}

}  // namespace

int32_t run() {
    std::filesystem::path root = paths::temporaryDirectory() / ("kestrune-memgraph-" + uuid::make());
    if (!files::createDirectories(root)) return fail("could not create " + root.string());
    // Takes over the folder once it exists, so each return below leaves nothing behind.
    SelfTestSupport::ScratchFolder scratch(root);
    if (auto failure = makeFixtureDB(root / "memory.db")) return fail(failure->message);
    auto notes = root / "notes";
    auto wroteAlpha = files::writeAtomically(notes / "alpha.md",
                                             "---\nname: Alpha\ntype: reference\n---\n# Ignored H1\nLinks to [[Beta]] and [[Ghost]].");
    if (!wroteAlpha) return fail("could not write alpha.md");
    if (!files::writeAtomically(notes / "beta.md", "# Beta Note\nBack to [[Alpha]].")) return fail("could not write beta.md");

    // No project is given as the scope, so e1 has to come through despite belonging to "proj".
    MemoryGraph server = MemoryDBReader::read((root / "memory.db").string()).scoped(std::nullopt);
    MemoryGraph merged = MemoryGraph::merge(server, NotesFolderReader::read(notes.string()));
    if (auto why = check(merged)) return fail(*why);
    std::printf("memory-graph self-test passed\n");
    return 0;
}

}  // namespace kestrune::MemoryGraphSelfTest
