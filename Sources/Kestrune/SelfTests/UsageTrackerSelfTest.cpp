/*
 * Runs the path from a transcript file on disk to tokens and cost per pane. Fixture transcripts go
 * under a scratch projects root, the session registry ties a pane id to a folder and a session id,
 * and the tracker, given the same root, is refreshed and then read through usage and rollup. Each
 * fixture must be written and each pane registered before its refresh. The first mismatch ends the
 * run with 1.
 */
#include "SelfTests/UsageTrackerSelfTest.h"

#include <QUuid>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "Agents/ClaudeUsageReader.h"
#include "Panes/SessionRegistry.h"
#include "Panes/UsageTracker.h"
#include "SelfTests/SelfTestSupport.h"
#include "Workspace/AgentLaunchProfile.h"

namespace kestrune::UsageTrackerSelfTest {

namespace {

namespace fs = std::filesystem;

// Must equal the model name inside the records built by line(), since tokensOf looks the usage up
// by this key.
constexpr const char* model = "claude-sonnet-4-5";

std::string uuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString(); }

std::string line(int input, int output) {
    return "{\"type\":\"assistant\",\"message\":{\"model\":\"claude-sonnet-4-5\",\"usage\":{\"input_tokens\":" +
           std::to_string(input) + ",\"output_tokens\":" + std::to_string(output) +
           ",\"cache_creation_input_tokens\":0,\"cache_read_input_tokens\":0}}}";
}

// Returns the error text on failure and nullopt on success, so callers test for a value to detect
// failure.
std::optional<std::string> writeFixture(const fs::path& file, const std::string& text) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return ec.message();
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing first flushes buffered data, so the stream check below also catches a write that
    // fails only at the flush.
    out.close();
    if (!out) return "cannot write " + file.string();
    return std::nullopt;
}

std::string rendered(const std::optional<ModelTokens>& t) {
    if (!t) return "nil";
    return "input " + std::to_string(t->input) + ", output " + std::to_string(t->output) + ", cacheWrite " +
           std::to_string(t->cacheWrite) + ", cacheRead " + std::to_string(t->cacheRead);
}

// nullopt means the model has no entry at all, which stays distinct from an entry holding zero
// tokens.
std::optional<ModelTokens> tokensOf(const TokenUsage& usage) {
    auto it = usage.byModel.find(model);
    if (it == usage.byModel.end()) return std::nullopt;
    return it->second;
}

}  // namespace

int32_t run() {
    SelfTestSupport::ensureApplication();
    const SelfTestSupport::ScratchFolder scratch(fs::temp_directory_path() /
                                                 ("kestrune-usage-tracker-self-test-" + uuid()));
    const fs::path& projectsRoot = scratch.path();
    const auto fail = [](const std::string& text) {
        std::fprintf(stderr, "%s\n", text.c_str());
        return 1;
    };

    std::string cwd1 = "/tmp/krun-usage-" + uuid();
    std::string session1 = "sess-" + uuid();
    // Two records in one transcript prove that usage is summed: 100 + 20 gives 120 input and 40 +
    // 8 gives 48 output.
    if (auto error = writeFixture(ClaudeUsageReader::claudeTranscriptURL(cwd1, session1, projectsRoot),
                                  line(100, 40) + "\n" + line(20, 8) + "\n"))
        return fail("usage tracker self-test failed; could not write fixture: " + *error);

    SessionRegistry registry(AgentSessionStore(projectsRoot / "sessions.json"), false);
    const AgentLaunchProfile* profile = nullptr;
    for (const auto& p : AgentLaunchProfile::defaultProfiles())
        if (p.kind == AgentPane::Kind::claude && !profile) profile = &p;
    if (!profile) return fail("usage tracker self-test failed; no usage recorded for pane");
    registry.recordLaunch("p1", *profile, cwd1, std::nullopt, std::string("t"));
    registry.seedSessionIDForTesting(session1, "p1");

    UsageTracker tracker(registry, Pricing::load(Pricing::defaultOverrideURL()), projectsRoot);
    tracker.refreshPaneNow("p1");
    auto entry = tracker.usage("p1");
    if (!entry) return fail("usage tracker self-test failed; no usage recorded for pane");
    auto tokens = tokensOf(entry->usage);
    if (tokens != std::optional<ModelTokens>(ModelTokens{120, 48, 0, 0}))
        return fail("usage tracker self-test failed; tokens mismatch: " + rendered(tokens));
    // Only a positive amount is required, because the prices come from a loaded table; presence is
    // tested before the dereference.
    if (!entry->cost.dollars || *entry->cost.dollars <= 0) return fail("usage tracker self-test failed; cost not > 0");

    // A rollup over one pane must repeat that pane's own tokens and cost exactly, with no
    // tolerance.
    auto one = tracker.rollup({"p1"});
    if (tokensOf(one.usage) != std::optional<ModelTokens>(ModelTokens{120, 48, 0, 0}) || !one.cost.dollars ||
        *one.cost.dollars != *entry->cost.dollars)
        return fail("usage tracker self-test failed; rollup mismatch");
    if (tracker.rollup({"nope"}).usage.grandTotalTokens() != 0)
        return fail("usage tracker self-test failed; unrelated pane rollup not empty");

    // The second pane passes its worktree as both folder arguments, where the first passed
    // nullopt. Expecting 200 and 80, not 320 and 128, also shows that p1 stays out of a rollup
    // that names only p2.
    std::string worktree = "/tmp/krun-usage-wt-" + uuid();
    std::string session2 = "sess-" + uuid();
    if (auto error = writeFixture(ClaudeUsageReader::claudeTranscriptURL(worktree, session2, projectsRoot), line(200, 80) + "\n"))
        return fail("usage tracker self-test failed; could not write worktree fixture: " + *error);
    registry.recordLaunch("p2", *profile, worktree, worktree, std::string("wt"));
    registry.seedSessionIDForTesting(session2, "p2");
    tracker.refreshPaneNow("p2");
    if (tokensOf(tracker.rollup({"p2"}).usage) != std::optional<ModelTokens>(ModelTokens{200, 80, 0, 0}))
        return fail("usage tracker self-test failed; worktree pane not counted by paneID rollup");

    std::printf("usage tracker self-test passed\n");
    std::fflush(stdout);
    return 0;
}

}  // namespace kestrune::UsageTrackerSelfTest
