/*
 * Checks the small value records of the workspace layer against exact strings and lists: what
 * their JSON looks like, which input is refused, and which is repaired or skipped. Most tests
 * encode a value, decode it again and compare, then feed in variants that differ in a single
 * member. The store test works on a throwaway UserDefaults, and its steps depend on order, because
 * each load or save sees what the step before left there. The onboarding test likewise walks one
 * flow object through its states.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Support/UserDefaults.h"
#include "Workspace/DranvelBackup.h"
#include "Workspace/OnboardingFlow.h"
#include "Workspace/OnboardingSummary.h"
#include "Workspace/PinnedAgents.h"
#include "Workspace/ReleaseNotes.h"
#include "Workspace/RemoteHost.h"
#include "Workspace/UpdateChannel.h"

using namespace kestrune;

TEST(RemoteHosts, RecordForm) {
    // A null path reads as the default socket path, and encoding then writes that default out. An
    // empty string is a value of its own and stays empty.
    auto h = decodeJSON<RemoteHost>(std::string_view(R"({"id":"a","label":"L","sshDestination":"me@box","remoteSocketPath":null})"));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->remoteSocketPath, ".kestrune/rezu.sock");
    EXPECT_EQ(encodeJSON(toJSON(*h)), R"({"id":"a","label":"L","sshDestination":"me@box","remoteSocketPath":".kestrune/rezu.sock"})");
    auto empty = decodeJSON<RemoteHost>(std::string_view(R"({"id":"a","label":"L","sshDestination":"x","remoteSocketPath":""})"));
    EXPECT_EQ(empty->remoteSocketPath, "");
    // An optional member of the wrong type fails the whole record: the port is the string "22"
    // here, not a number.
    EXPECT_FALSE(decodeJSON<RemoteHost>(std::string_view(R"({"id":"a","label":"L","sshDestination":"x","port":"22"})")));
    RemoteHost other = *h;
    other.hermesExec = "hermes";
    EXPECT_NE(other, *h);
    // The id differs from call to call, so the form is checked on 20 of them: eight lowercase hex
    // digits.
    for (int i = 0; i < 20; ++i) {
        auto id = RemoteHost::newID();
        ASSERT_EQ(id.size(), 8u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    }
}

TEST(RemoteHosts, StoreKeepsGoodRecordsAndRefusesOptionDestinations) {
    auto defaults = UserDefaults::throwaway();
    EXPECT_TRUE(RemoteHostsStore::load(*defaults).empty());
    // Saving no hosts still writes an empty array, so the key then holds "[]" rather than nothing.
    ASSERT_TRUE(RemoteHostsStore::save({}, *defaults));
    EXPECT_EQ(defaults->data(RemoteHostsStore::defaultsKey), "[]");

    // Three records, of which one is usable: b lacks its label, and the destination of c starts
    // with a dash, which ssh would read as an option instead of a host.
    defaults->setData(RemoteHostsStore::defaultsKey,
                      R"([{"id":"a","label":"A","sshDestination":"me@a"},{"id":"b","sshDestination":"me@b"},)"
                      R"({"id":"c","label":"C","sshDestination":"-oProxyCommand=touch /tmp/x"}])");
    auto hosts = RemoteHostsStore::load(*defaults);
    ASSERT_EQ(hosts.size(), 1u);  // the record without a label and the option-like destination are skipped
    EXPECT_EQ(hosts[0].id, "a");

    RemoteHost bad = hosts[0];
    bad.sshDestination = "-F/etc/evil";
    // Loading skips a bad destination, but saving refuses the list that contains one.
    EXPECT_FALSE(RemoteHostsStore::save({bad}, *defaults));
    ASSERT_TRUE(RemoteHostsStore::save(hosts, *defaults));
    bool kept = false;
    // The copy goes under a key with a varying ending, so the test looks for the prefix among all
    // keys.
    for (const auto& key : defaults->keys()) kept = kept || key.starts_with("Kestrune.remoteHosts.unreadable-");
    EXPECT_TRUE(kept);  // the list that did not fully read is kept before it is replaced
    EXPECT_EQ(RemoteHostsStore::load(*defaults), hosts);
}

TEST(Backup, ManifestAndRestoreCheck) {
    using namespace DranvelBackup;
    Manifest m{1, "0.24.0", dates::fromUnixSeconds(1773446400), "/home/a", {"/home/a/p"}, {{"workspaces", 2}, {"memory.db", 1}}};
    auto back = decodeJSON<Manifest>(std::string_view(encodeManifest(m)));
    ASSERT_TRUE(back) << back.error().describe();
    EXPECT_EQ(*back, m);
    Json noCounts = toJSON(m);
    // The counts are a required member; a manifest without them does not decode.
    noCounts.erase("counts");
    EXPECT_FALSE(decodeJSON<Manifest>(noCounts));

    // Format 2 is refused as too new and the refusal carries that number, while the lower format 0
    // passes the check below.
    m.formatVersion = 2;
    EXPECT_EQ(check(m, "/home/a").error(), (RestoreRefusal{RestoreRefusal::Kind::newerFormat, 2}));
    m.formatVersion = 0;
    EXPECT_EQ(*check(m, "/home/a"), (RestoreCheck{false, "/home/a", "/home/a"}));
    // The first member tells whether the two home folders differ. They are compared as text, so a
    // trailing slash alone makes "/home/a/" a different home.
    EXPECT_EQ(*check(m, "/home/a/"), (RestoreCheck{true, "/home/a", "/home/a/"}));

    EXPECT_EQ(Excluded::reasons().size(), 11u);
    EXPECT_TRUE(Excluded::isExcluded("rezu.sock"));
    // Names match exactly and with case, so neither "REZU.SOCK" nor the bare stem "rezu" is
    // excluded.
    for (const char* kept : {"REZU.SOCK", "rezu", "workflows"}) EXPECT_FALSE(Excluded::isExcluded(kept));
    // The name carries a local date, so the time is built with mktime. Months count from 0, which
    // makes 2 March, and noon keeps an hour of daylight saving shift from changing the day.
    std::tm tm{};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 2;
    tm.tm_mday = 4;
    tm.tm_hour = 12;
    EXPECT_EQ(suggestedFileName(std::chrono::system_clock::from_time_t(std::mktime(&tm))), "Kestrune 2026-03-04.dranvel-backup");
}

TEST(ReleaseNotes, SelectionAndDump) {
    auto versions = [](const std::vector<ReleaseNote>& notes) {
        std::vector<std::string> v;
        for (const auto& n : notes) v.push_back(n.version);
        return v;
    };
    // These two totals change with every release note or highlight added, and must be updated
    // along with the notes.
    ASSERT_EQ(ReleaseNotes::all().size(), 20u);
    size_t highlights = 0;
    for (const auto& n : ReleaseNotes::all()) highlights += n.highlights.size();
    EXPECT_EQ(highlights, 71u);
    using V = std::vector<std::string>;
    // The older version is left out and the newer one is included, newest first: from 0.21.0 to
    // 0.22.1 gives 0.22.1, 0.22.0 and 0.21.1.
    EXPECT_EQ(versions(ReleaseNotes::notesBetween(std::string("0.21.0"), "0.22.1")), (V{"0.22.1", "0.22.0", "0.21.1"}));
    EXPECT_TRUE(ReleaseNotes::notesBetween(std::string("0.22.1"), "0.22.1").empty());
    // Going back to a lower version shows nothing.
    EXPECT_TRUE(ReleaseNotes::notesBetween(std::string("0.30.0"), "0.22.1").empty());
    // Without a previous version only the note of the current one is shown, and for a nightly none
    // at all.
    EXPECT_EQ(versions(ReleaseNotes::notesBetween(std::nullopt, "0.24.0")), (V{"0.24.0"}));
    EXPECT_TRUE(ReleaseNotes::notesBetween(std::nullopt, "0.24.0-nightly.3").empty());
    // A nightly of 0.24.0 already shows the 0.24.0 note when the previous version was 0.23.0.
    EXPECT_EQ(versions(ReleaseNotes::notesBetween(std::string("0.23.0"), "0.24.0-nightly.3")), (V{"0.24.0"}));
    // A current version that is not three numbers, such as "0.24" or "latest", selects no notes.
    EXPECT_TRUE(ReleaseNotes::notesBetween(std::string("0.1.0"), "0.24").empty());
    EXPECT_TRUE(ReleaseNotes::notesBetween(std::string("0.1.0"), "latest").empty());

    std::string dump = ReleaseNotes::allAsJSON();
    EXPECT_TRUE(dump.starts_with("["));
    auto parsed = decodeJSON<std::vector<ReleaseNote>>(std::string_view(dump));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, ReleaseNotes::all());
    EXPECT_LT(dump.find("\"highlights\""), dump.find("\"version\""));

    // Stored names are matched with case, and a missing or unknown one falls back to stable.
    // fromRawValue has no such fallback and returns nothing.
    EXPECT_EQ(UpdateChannel::fromStored(std::string("Nightly")), UpdateChannel::stable());
    EXPECT_EQ(UpdateChannel::fromStored(std::nullopt), UpdateChannel::stable());
    EXPECT_EQ(UpdateChannel::fromStored(std::string("nightly")).feedURL(), std::string(UpdateChannel::feedHost) + "/appcast-nightly.xml");
    EXPECT_EQ(UpdateChannel::fromRawValue("beta"), std::nullopt);
    EXPECT_EQ(UpdateChannel::stable().title(), "Stable");
}

TEST(Onboarding, WalkSkipBackJump) {
    using S = OnboardingFlow::Step;
    OnboardingFlow f;
    EXPECT_FALSE(f.canGoBack());
    EXPECT_FALSE(f.isLastStep());
    EXPECT_EQ(f.visited(), std::set<S>{S::welcome});
    // A jump needs a step that was already visited, and ready has not been reached yet.
    EXPECT_FALSE(f.jump(S::ready));
    // Seven advances lead from the first step to the eighth; the start counts as visited, hence 8.
    for (int i = 0; i < 7; ++i) f.advance();
    EXPECT_EQ(f.step(), S::ready);
    EXPECT_EQ(f.visited().size(), 8u);
    EXPECT_FALSE(f.isComplete());
    // The last step cannot be skipped. Advancing from it completes the flow but leaves the step at
    // ready.
    EXPECT_FALSE(f.skip());
    f.advance();
    EXPECT_TRUE(f.isComplete());
    EXPECT_EQ(f.step(), S::ready);
    EXPECT_TRUE(f.jump(S::workspace));
    EXPECT_TRUE(f.jump(S::ready));

    OnboardingFlow g(S::voice);
    EXPECT_TRUE(g.skip());
    EXPECT_EQ(g.step(), S::tourPalette);
    // Going back does not undo the skip: voice stays in the skipped set.
    EXPECT_TRUE(g.back());
    EXPECT_EQ(g.skipped(), std::set<S>{S::voice});
    EXPECT_FALSE(OnboardingFlow().back());
    EXPECT_EQ(OnboardingFlow::stepFromRaw(8), std::nullopt);
    EXPECT_EQ(OnboardingFlow::title(S::tourPalette), "Agents & palette");
    EXPECT_EQ(OnboardingFlow::act(S::tourAmbient), OnboardingFlow::Act::tour);

    // The first argument wins: a row that is both done and skipped shows as done.
    EXPECT_EQ(OnboardingSummary::rowState(true, true), OnboardingSummary::RowState::done);
    EXPECT_EQ(OnboardingSummary::rowState(false, true), OnboardingSummary::RowState::skipped);
    EXPECT_EQ(AgentInstallCheck::agentExecutables(), (std::vector<std::string>{"opencode", "claude", "codex", "kimi", "hermes", "grok"}));
    // Records each name the check asks for, to show that it goes through all six and does not stop
    // at the first program found.
    std::vector<std::string> asked;
    EXPECT_EQ(AgentInstallCheck::installedCount([&](const std::string& n) {
                  asked.push_back(n);
                  return n == "claude" || n == "codex";
              }),
              2);
    EXPECT_EQ(asked.size(), 6u);
}

TEST(PinnedAgents, StoredForm) {
    using V = std::vector<std::string>;
    // Text that holds no name at all gives the default pins, not an empty list.
    for (const char* d : {"", ",", ",,"}) EXPECT_EQ(PinnedAgents::decode(d), (V{"claude", "codex", "kimi"}));
    EXPECT_EQ(PinnedAgents::decode("claude,,grok"), (V{"claude", "grok"}));
    // Empty parts are dropped but spaces are not trimmed, so " grok" stays as it is and matches no
    // profile in the resolve call below.
    EXPECT_EQ(PinnedAgents::decode("claude, grok"), (V{"claude", " grok"}));
    EXPECT_EQ(PinnedAgents::encode({}), "");
    // The comma separates the stored ids, so an id that contains one is dropped; written out, it
    // would read back as two.
    EXPECT_EQ(PinnedAgents::encode({"a", "b,c", "d"}), "a,d");
    // Unknown ids and repeats fall away and the order of the pins is kept, which leaves claude and
    // codex out of five.
    auto resolved = PinnedAgents::resolve({"claude", "missing", "claude", "codex", " grok"}, AgentLaunchProfile::defaultProfiles());
    ASSERT_EQ(resolved.size(), 2u);
    EXPECT_EQ(resolved[0].id, "claude");
    EXPECT_EQ(resolved[1].id, "codex");
    // Two profiles with the same id but different names: the first in the list is taken.
    auto a = AgentLaunchProfile::defaultProfiles()[2];
    auto b = a;
    a.name = "first";
    b.name = "second";
    EXPECT_EQ(PinnedAgents::resolve({"claude"}, {a, b})[0].name, "first");
}
