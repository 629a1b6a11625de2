/*
 * Takes one pane's record through launch, close and relaunch on a registry backed by a uniquely
 * named temporary JSON file, and stops at the first wrong state. The steps build on each other:
 * the close needs the launched record, and the relaunch must find the session ID and creation time
 * left by the steps before it. A failure prints one line on stderr and returns 1; success returns
 * 0.
 */
#include "SelfTests/SessionRegistrySelfTest.h"

#include <QUuid>
#include <cstdio>
#include <filesystem>

#include "Panes/SessionRegistry.h"
#include "SelfTests/SelfTestSupport.h"
#include "Workspace/AgentLaunchProfile.h"

namespace kestrune::SessionRegistrySelfTest {

int32_t run() {
    namespace fs = std::filesystem;
    SelfTestSupport::ensureApplication();
    fs::path file = fs::temp_directory_path() /
                    ("kestrune-session-registry-self-test-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString() + ".json");
    // Declared before the registry, so it is destroyed after it and the file goes last, whichever
    // return is taken. The error_code overload keeps a missing file from throwing inside the
    // destructor.
    struct Cleanup {
        fs::path file;
        ~Cleanup() {
            std::error_code ec;
            fs::remove(file, ec);
        }
    } cleanup{file};
    const auto fail = [](const char* line) {
        std::fprintf(stderr, "%s\n", line);
        return 1;
    };

    SessionRegistry registry(AgentSessionStore(file), true);
    const AgentLaunchProfile* profile = nullptr;
    for (const auto& p : AgentLaunchProfile::defaultProfiles())
        if (p.kind == AgentPane::Kind::claude) {
            profile = &p;
            break;
        }
    if (!profile) return fail("session registry self-test failed; launch did not create an open record");

    registry.recordLaunch("p1", *profile, "/tmp/x", std::nullopt, std::string("t"));
    auto launched = registry.record("p1");
    if (!launched || launched->isClosed) return fail("session registry self-test failed; launch did not create an open record");
    // Kept from the first launch, as the relaunch below must not replace it.
    Date createdAt = launched->createdAt;

    registry.recordClosed("p1");
    auto closed = registry.record("p1");
    if (!closed || !closed->isClosed) return fail("session registry self-test failed; recordClosed did not mark record closed");

    registry.seedSessionIDForTesting("seeded-session-id", "p1");
    // The same pane is launched again, now with the last argument true; the planted ID and the
    // first creation time must both survive.
    registry.recordLaunch("p1", *profile, "/tmp/x", std::nullopt, std::string("t"), true);
    auto resumed = registry.record("p1");
    if (!resumed || resumed->sessionID != std::optional<std::string>("seeded-session-id") || resumed->createdAt != createdAt)
        return fail("session registry self-test failed; resume did not preserve sessionID/createdAt");

    std::printf("session registry self-test passed\n");
    std::fflush(stdout);
    return 0;
}

}  // namespace kestrune::SessionRegistrySelfTest
