#include "SelfTests/PaneDigestSelfTest.h"

#include <cstdio>
#include <string>

#include "Panes/PaneDigestStore.h"
#include "Support/Dates.h"

namespace kestrune::PaneDigestSelfTest {

namespace {

using K = AgentPane::Kind;

std::string describe(const PaneDigestStore& store, const std::string& paneID) {
    auto it = store.byPane().find(paneID);
    if (it == store.byPane().end()) return "nil";
    return "Digest(text: \"" + it->second.text + "\", date: " + dates::iso8601(it->second.date) + ")";
}

std::string textOf(const PaneDigestStore& store, const std::string& paneID) {
    auto it = store.byPane().find(paneID);
    return it == store.byPane().end() ? std::string() : it->second.text;
}

int fail(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    return 1;
}

}  // namespace

int32_t run() {
    std::string reply = "Reply A";
    PaneDigestStore store([&reply](const std::string&, K, const std::string&) { return std::optional<std::string>(reply); });
    const std::string cwd = "/tmp";

    store.refresh("t1", K::terminal, cwd);
    if (store.byPane().count("t1")) return fail("terminal pane stored a digest");

    store.refresh("p1", K::claude, cwd);
    if (textOf(store, "p1") != "Reply A")
        return fail("claude pane did not store the resolved reply: " + describe(store, "p1"));

    store.forget("p1");
    if (store.byPane().count("p1")) return fail("forget did not remove the digest");

    reply = "Reply B";
    store.refresh("p1", K::claude, cwd);
    store.refresh("p2", K::codex, cwd);
    store.retainOnly({"p1"});
    if (!store.byPane().count("p1") || store.byPane().count("p2")) return fail("retainOnly did not filter to the live set");

    reply = "OLD";
    store.refresh("g1", K::claude, cwd);
    reply = "NEW";
    store.refresh("g1", K::claude, cwd);
    reply = "STALE";
    store.applyIfCurrent("g1", K::claude, cwd, 1);
    if (textOf(store, "g1") != "NEW")
        return fail("stale gen-1 retry clobbered the fresher digest: " + describe(store, "g1"));

    reply = "NEWEST";
    store.applyIfCurrent("g1", K::claude, cwd, 2);
    if (textOf(store, "g1") != "NEWEST") return fail("current-generation retry did not apply: " + describe(store, "g1"));

    std::printf("digest-store self-test passed\n");
    return 0;
}

}  // namespace kestrune::PaneDigestSelfTest
