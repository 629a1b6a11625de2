#include <future>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../KestruneCoreTests/Git/LoopbackHTTPServer.h"
#include "Memory/MemoryServerConfig.h"
#include "PanesTestSupport.h"

namespace kestrune {
namespace {

using testing::pumpUntil;
using Status = TerminalHost::Status;

constexpr const char* token = "transcript-token-0123456789";

class TerminalTranscriptTest : public testing::LocalDaemonTest {
protected:
    void SetUp() override {
        LocalDaemonTest::SetUp();
        server = std::make_unique<testing::LoopbackHTTPServer>(
            testing::routes({{"POST /session-message", [](const testing::RecordedRequest&) { return testing::json(200, "{}"); }}}));
        writeConfig();
    }
    void writeConfig() {
        testing::writeFile(MemoryServerConfig::defaultURL(),
                           encodeJSON(Json{{"port", server->port()}, {"token", token}, {"dbPath", "/tmp/memory.db"}}));
    }
    std::vector<Json> messages() const {
        std::vector<Json> out;
        for (const auto& r : server->requests()) out.push_back(Json::parse(r.body));
        return out;
    }
    static std::vector<std::string> keys(const Json& j) {
        std::vector<std::string> out;
        for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
        return out;
    }
    std::unique_ptr<testing::LoopbackHTTPServer> server;
};

TEST_F(TerminalTranscriptTest, LinesOfTwoSecondsTravelInOneMessage) {
    TerminalHost bare("t-bare"), tagged("t-tagged");
    // The lines wait two seconds from their first output at the earliest, however fast it comes.
    const auto started = std::chrono::steady_clock::now();
    bare.start(shell("printf 'one\\ntwo\\n\\033[1mthree\\033[0m\\n'; read x"), {},
               TerminalTranscriptContext{"t-bare", std::nullopt, "t-bare", std::nullopt, std::nullopt, "claude"});
    tagged.start(shell("echo hello; read x"), {},
                 TerminalTranscriptContext{"t-tagged", "/work/project", "t-tagged", "Reviewer", "tab-1", "codex"});
    ASSERT_TRUE(waitForScreen(bare, "three"));
    ASSERT_TRUE(pumpUntil([&] { return server->requests().size() == 2; }, std::chrono::seconds(30)));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
    pumpUntil([] { return false; }, std::chrono::milliseconds(300));
    ASSERT_EQ(server->requests().size(), 2u);

    for (const auto& request : server->requests()) {
        EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + token);
        EXPECT_EQ(request.header("Content-Type"), "application/json");
    }
    auto all = messages();
    auto first = all[0]["pane_id"] == "t-bare" ? all[0] : all[1];
    auto second = all[0]["pane_id"] == "t-bare" ? all[1] : all[0];
    EXPECT_EQ(keys(first), (std::vector<std::string>{"session_id", "pane_id", "agent", "role", "content"}));
    EXPECT_EQ(first["content"], "one\ntwo\nthree");
    EXPECT_EQ(first["role"], "assistant");
    EXPECT_EQ(first["agent"], "claude");
    EXPECT_EQ(second, (Json{{"session_id", "t-tagged"}, {"project", "/work/project"}, {"pane_id", "t-tagged"},
                            {"pane_name", "Reviewer"}, {"tab_id", "tab-1"}, {"agent", "codex"}, {"role", "assistant"},
                            {"content", "hello"}}));
}

TEST_F(TerminalTranscriptTest, AtExitTheUnfinishedLineIsPostedAtOnceWithTheNewest200) {
    TerminalHost host("t-exit");
    host.start(shell("i=1; while [ $i -le 250 ]; do echo line$i; i=$((i+1)); done; printf done"), {},
               TerminalTranscriptContext{"t-exit", std::nullopt, "t-exit", std::nullopt, std::nullopt, "claude"});
    ASSERT_TRUE(waitForStatus(host, Status::exited(0)));
    // Only the exit posts the unfinished line ("done"): one message holding it was posted then.
    ASSERT_TRUE(pumpUntil([&] { return !server->requests().empty(); }, std::chrono::seconds(30)));
    pumpUntil([] { return false; }, std::chrono::milliseconds(2500));  // the timed flush finds nothing more
    ASSERT_EQ(server->requests().size(), 1u);
    std::string content = messages()[0]["content"];
    std::string expected;
    for (int i = 52; i <= 250; ++i) expected += "line" + std::to_string(i) + "\n";
    EXPECT_EQ(content, expected + "done");
}

TEST_F(TerminalTranscriptTest, ChunksFedInOneTurnOfTheEventLoopAreHandedOverAsOneBatch) {
    TerminalHost host("t-batch");
    host.start(shell("echo ready; read x"), {},
               TerminalTranscriptContext{"t-batch", std::nullopt, "t-batch", std::nullopt, std::nullopt, "claude"});
    ASSERT_TRUE(waitForScreen(host, "ready"));
    host.drainTranscriptCaptureForTest();
    pumpUntil([] { return false; }, std::chrono::milliseconds(50));
    const size_t before = host.transcriptHandOffs();
    // A drain's chunks, a character split across two of them: the capture worker is idle, yet
    // nothing goes to it before the turn ends.
    std::string expected;
    for (int i = 0; i < 150; ++i) {
        host.feedFromDaemon("chunk" + std::to_string(i) + "\n");
        expected += "chunk" + std::to_string(i) + "\n";
    }
    host.feedFromDaemon("caf\xC3");
    host.feedFromDaemon("\xA9\n");
    expected += "caf\u00e9";
    EXPECT_EQ(host.transcriptHandOffs() - before, 0u);
    ASSERT_TRUE(pumpUntil([&] {
        for (const auto& m : messages())
            if (m["content"].get<std::string>().find("caf\u00e9") != std::string::npos) return true;
        return false;
    }, std::chrono::seconds(30)));
    EXPECT_EQ(host.transcriptHandOffs() - before, 1u);
    std::string content;
    for (const auto& m : messages()) content += m["content"].get<std::string>() + "\n";
    EXPECT_NE(content.find(expected), std::string::npos) << content;
}

TEST_F(TerminalTranscriptTest, AFloodsTranscriptKeepsItsNewestLinesWholeAndInOrder) {
    TerminalHost host("t-flood");
    // Far more than one drain's worth, in chunks of every size the stream brings.
    host.start(shell("seq 1 40000; echo END; read x"), {},
               TerminalTranscriptContext{"t-flood", std::nullopt, "t-flood", std::nullopt, std::nullopt, "claude"});
    ASSERT_TRUE(waitForScreen(host, "END"));
    ASSERT_TRUE(pumpUntil([&] {
        for (const auto& m : messages())
            if (m["content"].get<std::string>().find("END") != std::string::npos) return true;
        return false;
    }, std::chrono::seconds(30)));
    // Each message holds the newest lines of its spell; together, a run of whole numbers that
    // rises by one up to the last, then the marker.
    std::vector<std::string> lines;
    for (const auto& m : messages()) {
        std::string content = m["content"];
        for (size_t at = 0; at <= content.size();) {
            size_t end = content.find('\n', at);
            if (end == std::string::npos) end = content.size();
            lines.push_back(content.substr(at, end - at));
            at = end + 1;
        }
    }
    ASSERT_GE(lines.size(), 2u);
    ASSERT_EQ(lines.back(), "END");
    lines.pop_back();
    EXPECT_EQ(lines.back(), "40000");
    long previous = -1;
    for (const auto& line : lines) {
        ASSERT_FALSE(line.empty());
        ASSERT_EQ(line.find_first_not_of("0123456789"), std::string::npos) << line;
        long n = std::stol(line);
        EXPECT_GT(n, previous) << line;
        previous = n;
    }
    // The last message's lines follow one another without a gap.
    std::string last = messages().back()["content"];
    EXPECT_NE(last.find("39998\n39999\n40000\nEND"), std::string::npos);
}

TEST_F(TerminalTranscriptTest, NothingIsSentWithoutAContextOrAConfiguration) {
    TerminalHost untagged("t-none");
    untagged.start(shell("echo quiet; read x"), {}, std::nullopt);
    std::filesystem::remove(MemoryServerConfig::defaultURL());
    TerminalHost unconfigured("t-noconf");
    unconfigured.start(shell("echo lost; read x"), {},
                       TerminalTranscriptContext{"t-noconf", std::nullopt, "t-noconf", std::nullopt, std::nullopt, "claude"});
    ASSERT_TRUE(waitForScreen(untagged, "quiet"));
    ASSERT_TRUE(waitForScreen(unconfigured, "lost"));
    // A configuration written later is not picked up before the next start; the batch is dropped.
    writeConfig();
    pumpUntil([] { return false; }, std::chrono::milliseconds(2600));
    EXPECT_TRUE(server->requests().empty());
}

}  // namespace
}  // namespace kestrune
