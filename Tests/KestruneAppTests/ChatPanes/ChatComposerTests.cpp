/*
 * Tests drive a composer controller the way a text field and its buttons would: they edit the
 * draft, press keys, paste or attach, then check rows, pills, labels and the callbacks that fired.
 * A shared fixture joins the controller to a fake session, a conversation and a mention source
 * over a small temporary workspace. Draft and pills live in the conversation, so results are read
 * there after the controller has acted. The final test leaves the controller out and checks the
 * mention source against a real SQLite database found through a configuration file.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QMimeData>
#include <filesystem>
#include <sqlite3.h>

#include "ChatPanes/ChatComposerController.h"
#include "ChatPanes/ChatConversation.h"
#include "ChatPanes/ChatMentionSources.h"
#include "ChatPanesTestSupport.h"
#include "Memory/MemoryServerConfig.h"
#include "Support/AppPaths.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

// The callbacks capture this, so an instance must stay at the address where it was built.
struct Composer {
    explicit Composer(AgentPane::Kind kind = AgentPane::Kind::claude) {
        testing::shellApp();
        root = testing::makeTempDir("ws");
        // main.c sits in a subfolder so that its row title ("main.c") and its inserted path
        // ("src/main.c") differ and can be checked apart.
        testing::writeFile(root / "src" / "main.c", "int main;");
        testing::writeFile(root / "README.md", "hi");
        session = std::make_shared<FakeAgentSession>(std::vector<AgentEvent>{}, kind == AgentPane::Kind::claude);
        conversation = std::make_unique<ChatConversation>(session, "pane-1", nullptr, ChatTranscript(), ChatPermissionMode::ask, nullptr);
        // This database is never created, which keeps memory rows out of the file and pane
        // completions.
        mentions = std::make_unique<ChatMentionSources>(root, (root / "no-memory.db").string());
        c.capabilities = AgentChatCapabilities::forKind(kind);
        c.supportsApprovals = kind == AgentPane::Kind::claude;
        c.readsImages = true;
        c.workspaceRoot = root;
        c.mentions = mentions.get();
        c.attachmentFolder = AppPaths::instanceRoot() / "chat-attachments";
        // The callbacks only record. Nothing applies a reported permission mode to the
        // conversation, and the permission checks below depend on that.
        c.onSend = [this] { ++sends; };
        c.onCommand = [this](const ChatCommandAction& a) { commands.push_back(a); };
        c.onPermissions = [this](ChatPermissionMode m) { permissions.push_back(m); };
        c.setConversation(conversation.get());
        c.setFocused(true);
    }
    // Flattens the popover into one list so order, grouping and capping can be compared at once. A
    // section with one hidden row gives "# Commands +1" followed by its visible row titles; with
    // none hidden the suffix is dropped.
    std::vector<std::string> titles() {
        std::vector<std::string> out;
        for (auto& s : c.buildSections()) {
            out.push_back("# " + s.title + (s.moreCount ? " +" + std::to_string(s.moreCount) : ""));
            for (auto& r : s.rows) out.push_back(r.title());
        }
        return out;
    }
    fs::path root;
    std::shared_ptr<FakeAgentSession> session;
    std::unique_ptr<ChatConversation> conversation;
    std::unique_ptr<ChatMentionSources> mentions;
    // Declared after conversation and mentions because it is given raw pointers to both. Members
    // are destroyed in reverse order, so the controller goes first.
    ChatComposerController c;
    int sends = 0;
    std::vector<ChatCommandAction> commands;
    std::vector<ChatPermissionMode> permissions;
};

TEST(ChatComposer, SlashShowsCappedSectionsAndATypedQueryShowsAll) {
    Composer k;
    k.c.editDraft("/");
    // A bare slash shows at most five rows in a section: both sections here have six entries,
    // hence five titles and "+1".
    EXPECT_EQ(k.titles(), (std::vector<std::string>{"# Commands +1", "/terminal", "/model", "/permissions ask",
                                                    "/permissions auto", "/new", "# Claude built-ins +1", "/usage", "/cost",
                                                    "/context", "/compact", "/mcp"}));
    EXPECT_TRUE(k.c.popoverVisible());
    k.c.editDraft("/co");
    for (const auto& t : k.titles()) EXPECT_EQ(t.find(" +"), std::string::npos) << t;
    k.c.editDraft("/zzz");
    EXPECT_FALSE(k.c.popoverVisible());

    Composer kimi(AgentPane::Kind::kimi);
    kimi.c.nativeCommands = {{"review", "Review the diff"}};
    kimi.c.editDraft("/re");
    auto titles = kimi.titles();
    EXPECT_NE(std::find(titles.begin(), titles.end(), "# Kimi commands"), titles.end());
}

TEST(ChatComposer, KeysWrapTheHighlightEscapeDismissesAndReturnAccepts) {
    Composer k;
    k.c.nativeCommands = {{"review", "r"}};
    k.c.editDraft("/rev");  // only the custom command matches
    ASSERT_EQ(k.c.flatRows().size(), 1u);
    // Two rows, ask and auto, are the shortest list that shows wrapping: Up from row 0 lands on 1,
    // and Down from 1 returns to 0. A true result means the key was consumed.
    k.c.editDraft("/perm");
    ASSERT_EQ(k.c.flatRows().size(), 2u);
    EXPECT_TRUE(k.c.pressUp());
    EXPECT_EQ(k.c.clampedSelection(), 1);
    EXPECT_TRUE(k.c.pressDown());
    EXPECT_EQ(k.c.clampedSelection(), 0);
    EXPECT_TRUE(k.c.pressEscape());
    EXPECT_FALSE(k.c.popoverVisible());
    EXPECT_FALSE(k.c.pressUp());  // left to the field
    k.c.pressReturn();            // list dismissed: submits "/perm", a plain message
    EXPECT_EQ(k.sends, 1);

    // Editing the draft brings the list back after Escape, so Return accepts a row again instead
    // of sending the text.
    k.c.editDraft("/permissions au");
    k.c.pressReturn();  // accepts "/permissions auto" and submits it
    ASSERT_EQ(k.commands.size(), 1u);
    EXPECT_EQ(k.commands[0], ChatCommandAction::ofApp(AppChatCommand::permissionsAuto));
    EXPECT_EQ(k.conversation->composer().draft, "");

    k.c.editDraft("/rev");
    k.c.pressReturn();
    // Accepting a native command only completes the draft, with a trailing space ready for
    // arguments. The command count therefore stays at one.
    EXPECT_EQ(k.conversation->composer().draft, "/review ");
    EXPECT_EQ(k.commands.size(), 1u);
}

TEST(ChatComposer, MentionsBecomePillsAndDropsBecomeFilePills) {
    Composer k;
    k.c.panes = {{"p1", "reviewer", "idle"}, {"p2", "Code review", "running"}, {"p3", "planner", "idle"}};
    // Only the token being typed is replaced; "look at " in front of it must survive.
    k.c.editDraft("look at @mai");
    auto rows = k.c.flatRows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].title(), "main.c");
    k.c.pressReturn();
    EXPECT_EQ(k.conversation->composer().draft, "look at @src/main.c ");
    ASSERT_EQ(k.conversation->composer().pills.size(), 1u);
    EXPECT_EQ(ChatComposerController::pillTitle(k.conversation->composer().pills[0]), "main.c");

    // Matching ignores case and looks inside the title, so "REV" finds "reviewer" and "Code
    // review" but not "planner".
    k.c.editDraft("@REV");
    std::vector<std::string> panes;
    for (auto& r : k.c.flatRows())
        if (r.mention.kind == PillKind::pane) panes.push_back(r.title());
    EXPECT_EQ(panes, (std::vector<std::string>{"reviewer", "Code review"}));

    k.c.editDraft("note");
    // A path under the workspace root is shortened to a relative one, while others stay absolute.
    // The docs folder is never created, so attaching does not depend on the file existing.
    k.c.attachPaths({QString::fromStdString((k.root / "docs" / "a.md").string()), "/elsewhere/b.txt"});
    // Attaching the same path again must add neither a second token nor a second pill.
    k.c.attachPaths({QString::fromStdString((k.root / "docs" / "a.md").string())});
    EXPECT_EQ(k.conversation->composer().draft, "note @docs/a.md @/elsewhere/b.txt ");
    EXPECT_EQ(k.conversation->composer().pills.size(), 2u);  // the main.c pill went with its token
}

TEST(ChatComposer, PastedImagesGoToThePrivateFolderAsImagePills) {
    Composer k;
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QMimeData data;
    data.setImageData(image);
    ASSERT_TRUE(k.c.paste(data));
    ASSERT_EQ(k.conversation->composer().pills.size(), 1u);
    // Copied, not referenced, because removePill changes the vector while the id is still needed.
    const MentionPill pill = k.conversation->composer().pills[0];
    EXPECT_EQ(pill.kind, PillKind::image);
    EXPECT_EQ(k.conversation->composer().draft, "");
    fs::path file = pill.payload;
    EXPECT_EQ(file.parent_path(), AppPaths::instanceRoot() / "chat-attachments");
    EXPECT_EQ(file.filename().string().rfind("chat-attach-", 0), 0u);
    // Masking with perms::all leaves just the nine access bits, which must equal 0700.
    EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(k.c.sendEnabled());  // an image alone can be sent
    // Removing an image pill also deletes its saved file. With the draft empty as well, nothing is
    // left to send.
    k.c.removePill(QString::fromStdString(pill.id));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(k.c.sendEnabled());

    // The same image becomes a plain file pill when the agent cannot read images.
    k.c.readsImages = false;
    k.c.paste(data);
    ASSERT_EQ(k.conversation->composer().pills.size(), 1u);
    EXPECT_EQ(k.conversation->composer().pills[0].kind, PillKind::file);

    QMimeData text;
    text.setText("plain");
    EXPECT_FALSE(k.c.paste(text));  // the field pastes text itself
}

TEST(ChatComposer, QueueSummariesSendStateAndThePermissionMenu) {
    // The text is blank, so the summary falls back to counting pills, with separate singular and
    // plural wording.
    QueuedMessage m{"id", "  ", {MentionPill{"a", PillKind::image, "", "/x.png"}, MentionPill{"b", PillKind::image, "", "/y.png"}}};
    EXPECT_EQ(ChatComposerController::queueSummary(m), "2 attachments");
    m.pills.pop_back();
    EXPECT_EQ(ChatComposerController::queueSummary(m), "1 attachment");

    Composer k;
    k.c.editDraft(" \n ");
    EXPECT_FALSE(k.c.sendEnabled());
    k.c.editDraft("hi");
    EXPECT_TRUE(k.c.sendEnabled());
    // The block wins over a draft that could otherwise be sent.
    k.c.setSendsBlocked(true);
    EXPECT_FALSE(k.c.sendEnabled());
    EXPECT_EQ(k.c.placeholder(), QString::fromUtf8("The terminal agent is running\u2026"));

    EXPECT_EQ(k.c.permissionFace(), "Permissions: Ask");
    auto items = k.c.permissionItems();
    EXPECT_EQ(items[0].toMap()["text"].toString(), QString::fromUtf8("Ask \u2014 hold every tool call for an answer"));
    EXPECT_TRUE(items[0].toMap()["checked"].toBool());
    // Picking the mode already in force reports nothing; only a real change reaches onPermissions.
    k.c.choosePermission("ask");
    EXPECT_TRUE(k.permissions.empty());
    k.c.choosePermission("auto");
    EXPECT_EQ(k.permissions, std::vector<ChatPermissionMode>{ChatPermissionMode::autoRun});
    EXPECT_EQ(k.c.permissionFace(), "Permissions: Ask");  // until the host applies it

    Composer kimi(AgentPane::Kind::kimi);
    EXPECT_EQ(kimi.c.permissionFace(), "Permissions: Default");
    EXPECT_EQ(kimi.c.permissionItems()[0].toMap()["text"].toString(),
              QString::fromUtf8("Default \u2014 Kimi's own permission tier"));
}

// ASSERT macros return from the enclosing function, so this helper must return void. A failure
// ends the helper, not the calling test.
void execSQL(sqlite3* db, const char* sql) { ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql; }

TEST(ChatMentionSources, MemoriesComeFromTheDatabaseTheConfigurationNames) {
    testing::shellApp();
    auto dir = testing::makeTempDir("memdb");
    fs::path db = dir / "elsewhere.db";
    // The configuration in the shared root points at a database outside it.
    testing::writeFile(MemoryServerConfig::defaultURL(),
                       R"({"port": 7777, "token": "0123456789abcdef0123", "dbPath": ")" + db.string() + R"("})");
    EXPECT_EQ(ChatMentionSources::defaultMemoryDBPath(), db.string());

    // The same object is queried before and after the database appears, so a missing file must not
    // be remembered as final.
    ChatMentionSources sources(dir, ChatMentionSources::defaultMemoryDBPath());
    EXPECT_TRUE(sources.completions("", {}).empty());  // no file yet: no memory rows
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
    // Each row covers one rule: e1 is listed with its body, e2 has no body and uses its title as
    // payload, e3 is left out as a task, and e4 is left out because e1 supersedes it. The entity
    // n1 supplies its name as both title and payload.
    execSQL(handle, "CREATE TABLE entries (id TEXT, type TEXT, title TEXT, body TEXT, project TEXT, status TEXT, "
                    "updated_at TEXT, superseded_by TEXT);"
                    "CREATE TABLE entities (id TEXT, name TEXT, kind TEXT);"
                    "INSERT INTO entries VALUES ('e1','note','Deploy steps','run make deploy',NULL,NULL,NULL,NULL);"
                    "INSERT INTO entries VALUES ('e2','note','Empty body','',NULL,NULL,NULL,NULL);"
                    "INSERT INTO entries VALUES ('e3','task','A task','x',NULL,NULL,NULL,NULL);"
                    "INSERT INTO entries VALUES ('e4','note','Old','x',NULL,NULL,NULL,'e1');"
                    "INSERT INTO entities VALUES ('n1','Deploy server','service');");
    sqlite3_close(handle);
    std::vector<std::pair<std::string, std::string>> memories;
    // The database file now lies in the workspace root and may itself match as a file, so only
    // memory rows are compared.
    for (const auto& r : sources.completions("", {}))
        if (r.kind == PillKind::memory) memories.emplace_back(r.title, r.payload);
    EXPECT_EQ(memories, (std::vector<std::pair<std::string, std::string>>{
                            {"Deploy steps", "run make deploy"}, {"Empty body", "Empty body"}, {"Deploy server", "Deploy server"}}));
    std::error_code ec;
    // Without the configuration the path falls back to memory.db beside it. Removing the file also
    // keeps this setting from reaching later tests, and the error_code overload avoids a throw.
    fs::remove(MemoryServerConfig::defaultURL(), ec);
    EXPECT_EQ(ChatMentionSources::defaultMemoryDBPath(), (MemoryServerConfig::defaultURL().parent_path() / "memory.db").string());
}

}  // namespace
}  // namespace kestrune
