/*
 * Builds the chat content that the screenshots show. Scripted event lists are played through a
 * FakeAgentSession into a ChatConversation, and drain turns the event loop until that transcript
 * settles. Other transcripts are made without a session, by applying events directly, either
 * written here or parsed from recorded streams. ComposerWorkspace writes a small project to disk
 * and removes it again. Failures on disk are reported on stderr and leave an empty result instead
 * of throwing.
 */
#include "Screenshots/ChatFixtures.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "ChatPanes/ChatConversation.h"
#include "Chat/AgentSession.h"
#include "Chat/ClaudeStreamAdapter.h"
#include "Screenshots/ShotScenes.h"
#include "Support/Paths.h"

namespace kestrune::UIPolishScreenshot {

namespace ev = agentevent;

std::string parserPath() {
    std::string path = "Sources/CSV/Parser.";
    path.append(fixtureExt);
    return path;
}
std::string testRun() {
    std::string command = fixtureTestCommand;
    command.append(" --filter CSVParser");
    return command;
}

// The conversation starts from the given transcript, so a scene can continue earlier turns. Events
// arrive only while the event loop runs; call drain before reading the result.
std::unique_ptr<ChatConversation> fixtureConversation(const std::vector<AgentEvent>& script, bool supportsApprovals,
                                                      const std::string& paneID, ChatTranscript transcript,
                                                      ChatPermissionMode permissions) {
    auto session = std::make_shared<FakeAgentSession>(script, supportsApprovals);
    return std::make_unique<ChatConversation>(session, paneID, nullptr, std::move(transcript), permissions, nullptr);
}

void drain(ChatConversation& conversation) {
    // The cap of 200 turns at up to 10 ms bounds the wait to roughly two seconds, so a script that
    // leaves the transcript running cannot hang the caller. The transcript may therefore still be
    // running on return.
    for (int turn = 0; conversation.transcript().running() && turn < 200; ++turn)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

std::vector<AgentEvent> raggedRowScript() {
    // The reply covers emphasis, inline code and a fenced block in one message. The language name
    // is joined directly to the opening fence, as Markdown needs it there.
    std::string reply = std::string(
                            "The ragged-row case is the one that fails: `parse` returns `.success` where the test "
                            "wants `.failure`. The *guard is missing entirely*:\n\n```") +
                        fixtureLanguage +
                        "\nguard row.count == header.count else {\n    return .failure(.raggedRow(line: index))\n}\n"
                        "```\n\nThat restores the contract the test asserts.";
    // The ids tie each finish to its start. t1 succeeds and t2 fails, while t3 is still open and
    // a1 unanswered when the session fails, so one script yields all of these states.
    return {
        ev::Thinking{""},
        ev::Text{"Read the parser and the two tests around it. "},
        ev::Text{reply},
        ev::ToolStarted{"t1", "Read", parserPath(), "{\"file_path\":\"" + parserPath() + "\",\"limit\":80}"},
        ev::ToolFinished{"t1", true, "80 lines"},
        ev::ToolStarted{"t2", "Bash", testRun(), "{\"command\":\"" + testRun() + "\"}"},
        ev::ToolFinished{"t2", false, "\u2718 parserRejectsRaggedRows() \u2014 expected .failure, got .success"},
        ev::ToolStarted{"t3", "Edit", parserPath(), "{\"file_path\":\"" + parserPath() + "\"}"},
        ev::ApprovalRequested{"a1", "Bash", "rm -rf .build/debug"},
        ev::Failed{"claude exited 1: stream closed while a tool was open"},
    };
}

// The tool finishes with no success flag, unlike the other scripts, which state true or false.
// This gives the scene a result whose success is unknown.
std::vector<AgentEvent> kimiScript() {
    return {
        ev::Text{"Reading the file you named."},
        ev::ToolStarted{"k1", "Read", "sample.txt", "{\"file_path\":\"sample.txt\",\"limit\":10}"},
        ev::ToolFinished{"k1", std::nullopt, "seven lines"},
        ev::TurnEnded{std::nullopt, std::string("kimi-1")},
    };
}

std::vector<AgentEvent> paneChatScript() {
    return {
        ev::Text{"The ragged-row case is the one that fails."},
        ev::ToolStarted{"s1", "Read", parserPath(), "{\"file_path\":\"" + parserPath() + "\"}"},
        ev::ToolFinished{"s1", true, "80 lines"},
        ev::TurnEnded{std::nullopt, std::string("shot-1")},
    };
}

// Two complete turns, each opened by send and closed by TurnEnded, so the transcript is settled
// without drain. Both turns carry the same session id, as one continued conversation would.
ChatTranscript answeredTranscript() {
    ChatTranscript t;
    t.send("Why does the ragged-row test fail?");
    t.apply(ev::Text{"`parse` returns `.success` where the test wants `.failure` \u2014 the row-width guard is missing."});
    t.apply(ev::ToolStarted{"c1", "Read", parserPath(), "{\"file_path\":\"" + parserPath() + "\"}"});
    t.apply(ev::ToolFinished{"c1", true, "80 lines"});
    t.apply(ev::ToolStarted{"c2", "Bash", testRun(), "{\"command\":\"" + testRun() + "\"}"});
    t.apply(ev::ToolFinished{"c2", false, "\u2718 parserRejectsRaggedRows() \u2014 expected .failure, got .success"});
    t.apply(ev::Text{"The fix is one guard in `parse`, plus the test that names it."});
    t.apply(ev::TurnEnded{std::nullopt, std::string("shot-1")});
    t.send("Do it, and keep the error message specific.");
    t.apply(ev::Text{"Added the guard and a `raggedRow(line:)` case so the failure names the row it choked on."});
    t.apply(ev::TurnEnded{std::nullopt, std::string("shot-1")});
    return t;
}

// folder_ is set only after every file is written, so a non-empty folder means a complete
// workspace. An early return leaves it empty and the object false.
ComposerWorkspace::ComposerWorkspace() {
    std::string pattern = (paths::temporaryDirectory() / "kestrune-shot-workspace.XXXXXX").string();
    // mkdtemp replaces the X characters in place, so `pattern` holds the real folder name
    // afterwards. It needs a writable buffer, hence data() on a non-const string.
    if (!::mkdtemp(pattern.data())) {
        std::fprintf(stderr, "screenshot-ui: could not build the composer workspace: %s\n", std::strerror(errno));
        return;
    }
    std::filesystem::path folder = pattern;
    // Wraps a description in the front matter that opens a command file.
    auto command = [](const char* description) {
        return std::string("---\ndescription: ") + description + "\n---\n";
    };
    const std::string ext = fixtureExt;
    const std::pair<std::string, std::string> files[] = {
        {"Sources/CSV/Parser." + ext, "// parser\n"},
        {"Sources/CSV/Reader." + ext, "// reader\n"},
        {"Tests/ParserTests." + ext, "// tests\n"},
        {"README.md", "# demo\n"},
        {".claude/commands/review.md", command("Review the working tree and report risks")},
        {".claude/commands/plan.md", command("Write an implementation plan before touching code")},
        {".claude/commands/ship.md", command("Cut a release from the current branch")},
        {".claude/commands/deploy.md", command("Deploy the current build to staging")},
        {".claude/commands/triage.md", command("Sort open issues by severity")},
        {".claude/commands/rollback.md", command("Revert the last deploy")},
        {".claude/commands/hotfix.md", command("Patch and ship a production fix")},
    };
    for (const auto& [relative, content] : files) {
        std::error_code ec;
        std::filesystem::create_directories((folder / relative).parent_path(), ec);
        std::ofstream out(folder / relative, std::ios::binary);
        out << content;
        // Writes are buffered, so without the flush a full disk could go unnoticed here. A stream
        // that failed to open also fails this test.
        if (ec || !out.flush()) {
            std::fprintf(stderr, "screenshot-ui: could not build the composer workspace: %s\n",
                         (ec ? ec.message() : std::string("cannot write ") + relative).c_str());
            // The half-built folder is removed here because folder_ is still empty and the
            // destructor would skip it. `ec` is reused only after its message has been printed.
            std::filesystem::remove_all(folder, ec);
            return;
        }
    }
    folder_ = folder;
}

ComposerWorkspace::~ComposerWorkspace() {
    // The error_code overload reports failure without throwing a filesystem error, which must not
    // escape a destructor.
    std::error_code ec;
    // remove_all removes a link itself, never what it points at.
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
}

std::optional<ChatTranscript> realChatTranscript() {
    // The root is fixed when the program is built, so the replay needs that source tree to be
    // present at run time.
    const std::filesystem::path folder = std::filesystem::path(KESTRUNE_SOURCE_ROOT) / "Tests/Fixtures/agent-streams";
    const std::pair<const char*, std::string> recordings[] = {
        {"claude-real-work.jsonl",
         std::string("Read ApprovalBroker.") + fixtureExt + " and explain how a tool call is held open."},
        {"claude-real-work-2.jsonl", "Now check both chat adapters \u2014 how does each decide a tool succeeded?"},
    };
    ChatTranscript transcript;
    for (const auto& [file, prompt] : recordings) {
        std::ifstream in(folder / file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        // A file that could not be opened leaves `in` failed. Returning here drops the whole
        // transcript, even if the first recording was already replayed.
        if (!in) {
            std::fprintf(stderr, "screenshot-ui: missing %s\n", file);
            return std::nullopt;
        }
        // The prompt goes in before its recording's events, so they follow the user message they
        // answer.
        transcript.send(prompt);
        std::string line;
        while (std::getline(text, line)) {
            if (line.empty()) continue;
            // One line can yield several events or none; they are applied in order, on top of the
            // earlier recording.
            for (const auto& event : ClaudeStreamAdapter::events(line, true)) transcript.apply(event);
        }
    }
    return transcript;
}

}  // namespace kestrune::UIPolishScreenshot
