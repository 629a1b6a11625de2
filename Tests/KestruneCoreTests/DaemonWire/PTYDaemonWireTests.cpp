/*
 * Pins the wire format shared with the terminal daemon: method names, record fields and the paths
 * where it is found. Records are decoded from literal JSON and encoded again, since text from
 * another process must be read strictly and written in one fixed form. Unknown keys are tolerated,
 * while missing required keys and wrong types are errors. The path test changes environment
 * variables, which are shared by the whole process, and removes them when done.
 */
#include <cstdlib>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "DaemonWire/PTYDaemonWire.h"

namespace kestrune {
namespace {

TEST(PTYDaemonWire, MethodNamesAreExactAndOrdered) {
    // The order is compared too, so a new method has to be added here at its own place.
    EXPECT_EQ(PTYDaemonWire::methodNames(),
              (std::vector<std::string>{"hello", "spawn", "write", "resize", "kill", "close", "shutdown", "attach",
                                        "subscribeStatus", "provision", "watchPanes"}));
    EXPECT_EQ(ptyDaemonMethod("subscribeStatus"), PTYDaemonMethod::subscribeStatus);
    // Names must match exactly, with no trimming and no change of case.
    for (const char* wrong : {"Hello", " hello", "hello ", "subscribestatus", ""}) EXPECT_FALSE(ptyDaemonMethod(wrong)) << wrong;
}

TEST(PTYDaemonWire, PaneInfoExitCodeAndReferenceDates) {
    auto withoutCode = decodeJSON<PTYPaneInfo>(std::string_view(
        R"({"paneID":"p1","running":true,"pid":7,"spawnedAt":0,"rows":24,"cols":80,"exitCode":null,"extra":1})"));
    ASSERT_TRUE(withoutCode);
    // A null exit code reads the same as an absent one, and the unknown key "extra" does no harm.
    EXPECT_FALSE(withoutCode->exitCode);
    // Wire dates count seconds from a later epoch than Unix time, so 0 on the wire is 978307200 in
    // Unix seconds.
    EXPECT_EQ(dates::unixSeconds(withoutCode->spawnedAt), 978307200.0);
    Json encoded = toJSON(*withoutCode);
    EXPECT_FALSE(encoded.contains("exitCode"));
    EXPECT_EQ(encoded["spawnedAt"], 0.0);

    PTYPaneInfo ended = *withoutCode;
    ended.exitCode = 0;
    // An exit code of 0 must still be written. Leaving it out would make a pane that ended well
    // look like one with no code.
    EXPECT_EQ(toJSON(ended)["exitCode"], 0);
    EXPECT_EQ(decodeJSON<PTYPaneInfo>(toJSON(ended)).value(), ended);
}

TEST(PTYDaemonWire, RecordsRejectMissingKeysAndWrongTypes) {
    // The first lacks initialRows; the second has a number where env needs a string.
    const char* cases[] = {
        R"({"paneID":"p","executable":"/bin/sh","args":[],"env":{},"initialCols":80})",
        R"({"paneID":"p","executable":"/bin/sh","args":[],"env":{"A":1},"initialRows":24,"initialCols":80})",
    };
    for (const char* c : cases) EXPECT_FALSE(decodeJSON<PTYSpawnParams>(std::string_view(c))) << c;
    EXPECT_FALSE(decodeJSON<PTYAttachParams>(std::string_view(R"({"paneID":"p"})")));
    EXPECT_FALSE(decodeJSON<PTYAttachParams>(std::string_view(R"({"paneID":"p","replay":1})")));
    EXPECT_FALSE(decodeJSON<PTYPaneInfo>(std::string_view(
        R"({"paneID":"p","running":"true","pid":1,"spawnedAt":0,"rows":1,"cols":1})")));
    // 4294967296 is 2^32, one more than 32 bits can hold. Cut down to 32 bits it would become 0,
    // so it has to be refused.
    EXPECT_FALSE(decodeJSON<PTYSpawnResult>(std::string_view(R"({"ok":true,"pid":4294967296})")));
    EXPECT_TRUE(decodeJSON<PTYAttachParams>(std::string_view(R"({"paneID":"p","replay":false,"x":[]})")));
}

TEST(PTYDaemonWire, AStatusLineMarksAReplayOnlyWhenItIsOne) {
    // The flag is written only when true, so an ordinary status line keeps its two keys, and a
    // line without the flag reads as not replayed.
    EXPECT_EQ(toJSON(PTYStatusLine{"p", "done"}), Json({{"paneID", "p"}, {"status", "done"}}));
    EXPECT_EQ(toJSON(PTYStatusLine{"p", "done", true}), Json({{"paneID", "p"}, {"status", "done"}, {"replayed", true}}));
    auto plain = decodeJSON<PTYStatusLine>(std::string_view(R"({"paneID":"p","status":"blocked"})"));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->replayed);
    auto replayed = decodeJSON<PTYStatusLine>(std::string_view(R"({"paneID":"p","status":"blocked","replayed":true})"));
    ASSERT_TRUE(replayed);
    EXPECT_TRUE(replayed->replayed);
    EXPECT_FALSE(decodeJSON<PTYStatusLine>(std::string_view(R"({"paneID":"p","status":"done","replayed":1})")));
}

TEST(PTYDaemonWire, ASpawnDateBeyondTheClockIsADecodeError) {
    auto far = decodeJSON<PTYPaneInfo>(std::string_view(
        R"({"paneID":"p","running":true,"pid":1,"spawnedAt":7250000103456,"rows":1,"cols":1})"));
    ASSERT_FALSE(far);
    // A number can be valid JSON and still be too large for a date. The error names the field
    // instead of passing on a wrong time.
    EXPECT_EQ(far.error().describe(), "spawnedAt: date out of range");
}

TEST(PTYDaemonWire, PathsFollowTheirVariables) {
    ::setenv("KESTRUNE_REZU_SOCKET", "", 1);
    // Needs KESTRUNE_ROOT to be set in the test's environment; the default socket lies directly
    // inside it.
    EXPECT_EQ(PTYDaemonWire::socketURL(), std::filesystem::path(std::getenv("KESTRUNE_ROOT")) / "rezu.sock");
    ::setenv("KESTRUNE_REZU_SOCKET", "/x/y/rezu.sock", 1);
    EXPECT_EQ(PTYDaemonWire::socketURL(), "/x/y/rezu.sock");
    // The log has no variable in this test: it follows the socket into its directory.
    EXPECT_EQ(PTYDaemonWire::logURL(), "/x/y/rezu.log");
    ::unsetenv("KESTRUNE_REZU_SOCKET");

    ::unsetenv("KESTRUNE_APP_SUPPORT");
    // Without its own variable, the support directory is the one that holds the socket; with it,
    // the socket's place no longer matters.
    EXPECT_EQ(PTYDaemonWire::appSupportURL("/a/b/rezu.sock"), "/a/b");
    ::setenv("KESTRUNE_APP_SUPPORT", "/elsewhere", 1);
    EXPECT_EQ(PTYDaemonWire::appSupportURL("/a/b/rezu.sock"), "/elsewhere");
    ::unsetenv("KESTRUNE_APP_SUPPORT");
}

}  // namespace
}  // namespace kestrune
