/*
 * Feeds terminal screen text to the agent detection rules and checks the state, interrupt count or
 * turn ending that comes back. Most tests take a rule from the bundled catalog, build an
 * AgentScreenClassifier from it and classify either a literal screen or a fixture file whose name
 * carries program state and pane size. The classifier's reading is then followed into
 * InferenceDebouncer, which decides when a change of status is passed on. The remaining tests
 * cover the catalog itself: how user rules are laid over the bundled JSON, what happens to damaged
 * input and how a rule is written as JSON.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>

#include "Agents/AgentDetectionRules.h"
#include "Support/Log.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using S = AgentPane::Status;

// Turns the last part of a fixture's file name into the expected reading. Any other word, "none"
// included, gives nullopt, which is also what classify returns when nothing matches, so the three
// names must be spelled exactly as here.
std::optional<InferredScreenState> stateNamed(const std::string& name) {
    if (name == "needsInput") return InferredScreenState::needsInput;
    if (name == "busy") return InferredScreenState::busy;
    if (name == "idle") return InferredScreenState::idle;
    return std::nullopt;
}

// Pins the order as well as the ids. The overlay test further down relies on it, expecting gemini
// at index 0 and aider at index 1.
TEST(AgentDetectionCatalog, BuiltInRulesInOrder) {
    const auto& rules = AgentDetectionCatalog::bundled().rules();
    std::vector<std::string> ids;
    for (const auto& r : rules) ids.push_back(r.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"gemini", "aider", "cursor-agent", "copilot", "amp", "goose", "grok",
                                             "kimi", "hermes", "opencode", "codex", "claude"}));
    // Every built-in pattern compiles.
    for (const auto& r : rules) {
        AgentScreenClassifier c(r);
        // Building the classifier proves little by itself, since it drops a pattern that does not
        // compile and carries on. Each pattern is therefore compiled directly, so that a typo in a
        // bundled rule fails here.
        for (const auto* list : {&r.busy, &r.needsInput, &r.idle})
            for (const auto& p : *list) EXPECT_TRUE(Regex::compile(p)) << r.id << ": " << p;
    }
    // One known process name in the set is enough, and the shell beside it does not get in the
    // way. "amp-local" is a process name, while the result is the rule's id.
    EXPECT_EQ(AgentDetectionCatalog::bundled().rule(std::set<std::string>{"zsh", "amp-local"})->id, "amp");
    // Process names are compared with case: "Gemini" does not find the rule for "gemini".
    EXPECT_FALSE(AgentDetectionCatalog::bundled().rule(std::set<std::string>{"Gemini"}));
    // The string_view overload looks up by rule id, the set overload by process names.
    EXPECT_EQ(AgentDetectionCatalog::bundled().rule(std::string_view("kimi"))->displayName, "Kimi");
}

// Each fixture screen "<rule id>-<state>.txt" must classify as its state ("none": no match).
TEST(AgentScreenClassifier, ClassifiesCapturedScreens) {
    int checked = 0;
    for (const auto& entry : fs::directory_iterator(testing::fixturesDir() / "Agents" / "screens")) {
        const std::string stem = entry.path().stem().string();
        // Splits at the last dash because ids may contain dashes themselves: "cursor-agent-busy"
        // gives "cursor-agent" and "busy". A state name must therefore contain none.
        const size_t dash = stem.rfind('-');
        const std::string id = stem.substr(0, dash), state = stem.substr(dash + 1);
        auto rule = AgentDetectionCatalog::bundled().rule(std::string_view(id));
        // The rule is dereferenced next, so a fixture named after an unknown id has to stop the
        // test here.
        ASSERT_TRUE(rule) << stem;
        AgentScreenClassifier classifier(*rule);
        EXPECT_EQ(classifier.classify(testing::readFile(entry.path())), stateNamed(state)) << stem;
        ++checked;
    }
    // An empty folder would run the loop zero times and pass, so a minimum number of screens is
    // required.
    EXPECT_GE(checked, 9);
}

// A prompt echoed in the history is no input box: a working screen between two redraws of its
// spinner line reads nothing.
TEST(AgentScreenClassifier, AnEchoedPromptIsNoInputBox) {
    AgentScreenClassifier claude(*AgentDetectionCatalog::bundled().rule(std::string_view("claude")));
    // The prompt marker alone must not read as idle. The picker test below has the same marker
    // between two ruled lines with a footer, and there it does.
    EXPECT_EQ(claude.classify("❯ make a change\n\n●\n"), std::nullopt);
    AgentScreenClassifier codex(*AgentDetectionCatalog::bundled().rule(std::string_view("codex")));
    EXPECT_EQ(codex.classify("› make a change\n\n"), std::nullopt);
}

// The last `count` lines of a screen above its blank bottom rows, as the inference reads a pane.
std::string lastLines(const std::string& text, size_t count) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    // getline adds no extra entry for a final newline, so "a\n\n" yields "a" and one empty line,
    // which the next step removes. Rows that hold spaces are not empty and stay.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    std::string out;
    // The comparison comes first because size_t cannot go below zero: 8 lines minus 15 would wrap
    // to a huge start index and return nothing. With 20 lines and a count of 15 the copy starts at
    // index 5.
    for (size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i) out += lines[i] + "\n";
    return out;
}

// claude's screens as the real program draws them in panes of 8, 16 and 32 rows, read as the
// inference reads a pane: its last 15 lines. A short pane shows no footer and only the top of a
// picker, and each must still read as it does in a tall one.
TEST(AgentScreenClassifier, ClaudeScreensAtEveryPaneHeight) {
    using I = InferredScreenState;
    // Each name is the first part of three file names, one for each height, and all three must
    // give the same reading. A failed or interrupted turn counts as idle here, since classify
    // tells only what the program is doing now and ending tells how the turn went.
    const std::vector<std::pair<const char*, std::optional<I>>> states{
        {"trust", I::needsInput},       {"api-key", I::needsInput},     {"auto-mode-offer", I::needsInput},
        {"approval", I::needsInput},    {"working", I::busy},           {"retrying", I::busy},
        {"prompt", I::idle},            {"turn-end", I::idle},          {"interrupted", I::idle},
        {"api-error", I::idle},
    };
    AgentScreenClassifier claude(*AgentDetectionCatalog::bundled().rule(std::string_view("claude")));
    for (const auto& [state, expected] : states)
        for (int rows : {8, 16, 32}) {
            const std::string name = std::string(state) + "-" + std::to_string(rows);
            const auto text = testing::readFile(testing::fixturesDir() / "Screens" / "claude" / (name + ".txt"));
            // Stops with the file's name when there is no text, so that a bad fixture is not
            // mistaken for a wrong classification.
            ASSERT_FALSE(text.empty()) << name;
            EXPECT_EQ(claude.classify(lastLines(text, 15)), expected) << name;
        }
}

// codex's screens as it draws them in panes of 8, 16 and 32 rows, read the same way. Every
// first-run screen waits for the user at every height.
TEST(AgentScreenClassifier, CodexScreensAtEveryPaneHeight) {
    using I = InferredScreenState;
    const std::vector<std::pair<const char*, std::optional<I>>> states{
        {"signin", I::needsInput},      {"signin-other", I::needsInput}, {"api-key", I::needsInput},
        {"trust", I::needsInput},       {"hooks-review", I::needsInput}, {"approval", I::needsInput},
        {"working", I::busy},           {"prompt", I::idle},             {"turn-end", I::idle},
        {"interrupted", I::idle},       {"approval-declined", I::idle},  {"api-error", I::idle},
        {"draft", I::idle},
    };
    // Found through the processes of a pane, a shell and the agent, instead of by id, so this
    // lookup is exercised with a real rule too.
    AgentScreenClassifier codex(*AgentDetectionCatalog::bundled().rule(std::set<std::string>{"bash", "codex"}));
    for (const auto& [state, expected] : states)
        for (int rows : {8, 16, 32}) {
            const std::string name = std::string(state) + "-" + std::to_string(rows);
            const auto text = testing::readFile(testing::fixturesDir() / "Screens" / "codex" / (name + ".txt"));
            ASSERT_FALSE(text.empty()) << name;
            // The message repeats the cut-down text and not the whole file, so a failure shows
            // exactly the lines the classifier was given.
            EXPECT_EQ(codex.classify(lastLines(text, 15)), expected) << name << ":\n" << lastLines(text, 15);
        }
}

// opencode's screens as it draws them in panes of 8, 16 and 32 rows, read the same way: its
// footer tells work from rest at every height. (Its home screen in 8 rows has no footer.)
TEST(AgentScreenClassifier, OpencodeScreensAtEveryPaneHeight) {
    using I = InferredScreenState;
    using K = TurnEnding::Kind;
    struct State {
        const char* name;
        std::optional<I> expected;
        std::optional<K> ending;  // in its tallest pane
    };
    // An ending can be present while the program is not at rest: "retrying" is busy and
    // "permission" waits for the user, yet both screens still hold a finished line. The ending
    // therefore says nothing about the current state and has to be read together with classify.
    const std::vector<State> states{
        {"prompt", I::idle, std::nullopt},           {"working", I::busy, std::nullopt},
        {"retrying", I::busy, K::finished},          {"permission", I::needsInput, K::finished},
        {"interrupted", I::idle, K::interrupted},    {"turn-end", I::idle, K::finished},
    };
    AgentScreenClassifier opencode(*AgentDetectionCatalog::bundled().rule(std::set<std::string>{"bash", "opencode"}));
    for (const State& state : states)
        for (int rows : {8, 16, 32}) {
            const std::string name = std::string(state.name) + "-" + std::to_string(rows);
            const auto text = testing::readFile(testing::fixturesDir() / "Screens" / "opencode" / (name + ".txt"));
            ASSERT_FALSE(text.empty()) << name;
            // The 8-row home screen is the one exception to the table and expects no match. The
            // name is wrapped in a std::string because comparing two char pointers would compare
            // addresses and not text.
            const auto expected = std::string(state.name) == "prompt" && rows == 8 ? std::nullopt : state.expected;
            EXPECT_EQ(opencode.classify(lastLines(text, 15)), expected) << name << ":\n" << lastLines(text, 15);
            if (rows != 32) continue;
            // ending gets the whole text, where classify got only the last 15 lines.
            const auto ending = opencode.ending(text);
            // Only the kind is compared. The inner optional keeps "no ending" distinct from every
            // kind, so a missing ending fails against a row that expects one.
            EXPECT_EQ(ending ? std::optional(ending->kind) : std::nullopt, state.ending) << name;
        }
}

// The pickers that wait for the user, as the real programs draw them in narrow and short panes
// ("<state>-<rows>x<columns>"): a question wrapped onto two lines, or scrolled away above its
// first choice, still waits. What a user types at the input line's margin is no picker.
TEST(AgentScreenClassifier, PickersWaitInNarrowAndShortPanes) {
    using I = InferredScreenState;
    const auto& catalog = AgentDetectionCatalog::bundled();
    struct Case {
        const char* program;
        const char* screen;
    };
    // Rows come before columns in the names, so "approval-10x50" is 10 rows high and 50 columns
    // wide. There is no column for the expected state, as every screen listed must read as
    // needsInput.
    for (const Case& c : std::vector<Case>{{"claude", "trust-8x33"},          {"claude", "trust-16x33"},
                                           {"claude", "api-key-8x33"},        {"claude", "api-key-16x33"},
                                           {"claude", "bypass-8x33"},         {"claude", "bypass-16x33"},
                                           {"claude", "bypass-8x80"},         {"claude", "approval-8x33"},
                                           {"claude", "approval-16x33"},      {"codex", "new-conversation-8x33"},
                                           {"codex", "new-conversation-16x33"}, {"codex", "new-conversation-8x80"},
                                           {"codex", "new-conversation-30x100"}, {"codex", "approval-8x33"},
                                           {"codex", "approval-16x33"},       {"codex", "approval-10x50"}}) {
        AgentScreenClassifier classifier(*catalog.rule(std::string_view(c.program)));
        const auto text = testing::readFile(testing::fixturesDir() / "Screens" / c.program / (std::string(c.screen) + ".txt"));
        ASSERT_FALSE(text.empty()) << c.screen;
        // The message prints the whole file, while the classifier sees 15 lines at most. For the
        // 16-row and 30-row screens the output can therefore show lines that played no part in the
        // result.
        EXPECT_EQ(classifier.classify(lastLines(text, 15)), I::needsInput) << c.program << " " << c.screen << ":\n" << text;
    }
    AgentScreenClassifier claude(*catalog.rule(std::string_view("claude")));
    // The words look like a picker's choice, but they stand in the input box between two ruled
    // lines with the footer below, so the screen is at rest.
    EXPECT_EQ(claude.classify("────────\n❯ No, exit\n────────\n  ? for shortcuts\n"), I::idle) << "typed, not asked";
}

// A question left with Esc or "No" ends in an interrupt line of its own, which is counted; one
// already on the screen is history.
TEST(AgentScreenClassifier, CountsTheInterruptsOfDeclinedQuestions) {
    const auto& catalog = AgentDetectionCatalog::bundled();
    AgentScreenClassifier claude(*catalog.rule(std::string_view("claude")));
    const auto declined = testing::readFile(testing::fixturesDir() / "Screens" / "claude" / "approval-declined-30x100.txt");
    // interruptions counts lines over the whole text it is given, while ending reports only the
    // latest outcome.
    EXPECT_EQ(claude.interruptions(declined), 1u);
    EXPECT_EQ(claude.ending(declined), (TurnEnding{TurnEnding::Kind::interrupted, ""}));
    // The question is still open on this screen, so there is no interrupt line to count yet.
    EXPECT_EQ(claude.interruptions(testing::readFile(testing::fixturesDir() / "Screens" / "claude" / "approval-16x33.txt")), 0u);
    AgentScreenClassifier codex(*catalog.rule(std::string_view("codex")));
    EXPECT_EQ(codex.interruptions(testing::readFile(testing::fixturesDir() / "Screens" / "codex" / "approval-declined-8.txt")), 1u);
    // Two interrupts with a new prompt between them count as two, whatever text follows the dash.
    EXPECT_EQ(codex.interruptions("■ Conversation interrupted - a\n› again\n■ Conversation interrupted - b\n"), 2u);
}

// How a turn ended, from the latest line that says so: an older interrupt above a later finished
// turn is history, a failure's text is the program's whole message.
TEST(AgentScreenClassifier, TheLatestEndingLineTellsHowATurnEnded) {
    using K = TurnEnding::Kind;
    const auto& catalog = AgentDetectionCatalog::bundled();
    AgentScreenClassifier claude(*catalog.rule(std::string_view("claude")));
    // Reads the whole file without cutting it to the last 15 lines.
    const auto claudeScreen = [](const char* name) {
        return testing::readFile(testing::fixturesDir() / "Screens" / "claude" / (std::string(name) + ".txt"));
    };
    EXPECT_EQ(claude.ending(claudeScreen("interrupted-8")), (TurnEnding{K::interrupted, ""}));
    EXPECT_EQ(claude.ending(claudeScreen("turn-end-16")), (TurnEnding{K::finished, ""})) << "an interrupt above it";
    EXPECT_EQ(claude.ending(claudeScreen("api-error-16")),
              (TurnEnding{K::failed, "API Error: 500 Internal server error. This is a server-side issue, usually temporary — try "
                                     "again in a moment. If it persists, check your inference gateway (127.0.0.1:18777)."}));
    // A turn still at work has no ending at all, which differs from a finished one.
    EXPECT_EQ(claude.ending(claudeScreen("working-8")), std::nullopt);

    AgentScreenClassifier codex(*catalog.rule(std::string_view("codex")));
    // The advice after the dash is dropped: an interrupted ending has empty text, and only a
    // failure carries its message.
    EXPECT_EQ(codex.ending("› go\n\n■ Conversation interrupted - tell the model what to do differently.\n\n› Ask"),
              (TurnEnding{K::interrupted, ""}));
    // The same ■ marker opens interrupts and failures, so the words after it decide. Text
    // following the message, here the composer's line, must not end up in it.
    EXPECT_EQ(codex.ending("› go\n\n■ We’re currently experiencing high demand, which may cause temporary errors.\n\n› Ask"),
              (TurnEnding{K::failed, "We’re currently experiencing high demand, which may cause temporary errors."}));
    // Position decides and not severity: the interrupt comes first and the "Worked for" line
    // later, so the turn is finished.
    EXPECT_EQ(codex.ending("■ Conversation interrupted\n› again\n─ Worked for 3s ─\n› Ask"), (TurnEnding{K::finished, ""}));
    // Wrapped at the pane's edge, codex's message goes on at the margin; its composer is no part of it.
    for (const char* screen : {"› go\n\n■ We’re currently experiencing high demand, which\nmay cause temporary errors.\n\n› Ask",
                               "› go\n\n■ We’re currently experiencing\nhigh demand, which may cause\ntemporary errors.\n› Ask"})
        EXPECT_EQ(codex.ending(screen), (TurnEnding{K::failed, "We’re currently experiencing high demand, which may cause temporary errors."}))
            << screen;
    // A rule without ending lines (a user's older rule) reads none.
    EXPECT_EQ(AgentScreenClassifier(*catalog.rule(std::string_view("kimi"))).ending("■ failed"), std::nullopt);
}

TEST(AgentScreenClassifier, PrecedenceAnchorsAndCase) {
    const auto& catalog = AgentDetectionCatalog::bundled();
    AgentScreenClassifier gemini(*catalog.rule(std::string_view("gemini")));
    // A question takes precedence over the cancel hint shown on the same screen.
    EXPECT_EQ(gemini.classify("Allow execution of: 'ls'\n(esc to cancel)"), InferredScreenState::needsInput);
    // The pattern is anchored to the start of a line and not of the whole text, so the second line
    // matches here, while the same word in mid-sentence below does not.
    EXPECT_EQ(gemini.classify("output\nThinking about your request..."), InferredScreenState::busy);
    EXPECT_EQ(gemini.classify("I was Thinking about it"), std::nullopt);

    AgentScreenClassifier goose(*catalog.rule(std::string_view("goose")));
    EXPECT_EQ(goose.classify("text\n>\nmore"), InferredScreenState::idle);
    // The prompt has to be the entire line, so a single trailing space is enough to lose the
    // match.
    EXPECT_EQ(goose.classify("text\n> \nmore"), std::nullopt);

    AgentScreenClassifier kimi(*catalog.rule(std::string_view("kimi")));
    EXPECT_EQ(kimi.classify("WORKING..."), InferredScreenState::busy);  // (?i)
    AgentScreenClassifier amp(*catalog.rule(std::string_view("amp")));
    EXPECT_EQ(amp.classify("╰── Thinking"), InferredScreenState::busy);
    EXPECT_EQ(amp.classify("╰──\nthinking"), std::nullopt);  // . does not cross lines

    AgentScreenClassifier aider(*catalog.rule(std::string_view("aider")));
    // Joins the two stages: status() turns needsInput into S::blocked, which the debouncer passes
    // on at its first reading, where running or idle would need a second.
    InferenceDebouncer fromIdle(S::idle);
    auto reading = aider.classify("Add file.py to the chat? (Y)es/(N)o [Yes]:");
    EXPECT_EQ(reading, InferredScreenState::needsInput);
    EXPECT_EQ(fromIdle.observe(status(*reading)), S::blocked);

    // A bad pattern is dropped; the rule's others still work.
    AgentScreenClassifier broken(AgentDetectionRule{"x", "X", {"x"}, {"ok"}, {"(unclosed"}, {}, std::nullopt});
    // The initializer's lists are process names, busy, needsInput and idle in that order, so "ok"
    // is a busy pattern and the malformed one belongs to needsInput.
    EXPECT_EQ(broken.classify("ok"), InferredScreenState::busy);
}

TEST(AgentScreenClassifier, DropsPatternThatRunsOutOfTime) {
    std::vector<std::string> lines;
    log::setSink([&](const std::string& line) { lines.push_back(line); });
    // The nested repetition can split a run of 40 letters in about 2^39 ways, and the "!" after it
    // makes every one of them fail, so the match hits its time limit. Without the "!" it would
    // succeed at once.
    AgentScreenClassifier slow(AgentDetectionRule{"slow", "Slow", {"slow"}, {"ready"}, {"(a+)+$"}, {}, std::nullopt});
    const std::string screen = std::string(40, 'a') + "!\nready";
    // The busy pattern matches as well, but the needsInput pattern is tried and given up on the
    // way. Losing it must not cost the rule its other patterns.
    EXPECT_EQ(slow.classify(screen), InferredScreenState::busy);
    EXPECT_EQ(slow.classify(screen), InferredScreenState::busy);
    // The sink holds a reference to the local vector, so it is cleared before that goes out of
    // scope.
    log::setSink({});
    ASSERT_EQ(lines.size(), 1u);  // dropped once, not retried
    EXPECT_NE(lines[0].find("slow"), std::string::npos);
}

TEST(InferenceDebouncer, PassesBlockedAtOnceAndOthersOnSecondReading) {
    struct Case {
        std::optional<S> start;
        std::vector<std::optional<S>> readings;
        std::vector<std::optional<S>> expected;
    };
    // In the second case a reading of nothing between two idle ones does not reset the wait, so
    // the second idle passes. In the third, running equals the current status and cancels the
    // pending idle, so the last idle counts as a first one again. In the last, done replaces the
    // pending running and needs a second reading of its own. A status that is already current, as
    // in the fourth, is not reported again.
    const std::vector<Case> cases{
        {S::idle, {S::running, S::running}, {std::nullopt, S::running}},
        {S::running, {S::idle, std::nullopt, S::idle}, {std::nullopt, std::nullopt, S::idle}},
        {S::running, {S::idle, S::running, S::idle}, {std::nullopt, std::nullopt, std::nullopt}},
        {S::blocked, {S::blocked}, {std::nullopt}},
        {std::nullopt, {S::blocked, S::idle, S::idle}, {S::blocked, std::nullopt, S::idle}},
        {S::idle, {S::running, S::done, S::done}, {std::nullopt, std::nullopt, S::done}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // A debouncer remembers its current and pending status, so each case starts with a new
        // one.
        InferenceDebouncer d(cases[i].start);
        for (size_t k = 0; k < cases[i].readings.size(); ++k)
            EXPECT_EQ(d.observe(cases[i].readings[k]), cases[i].expected[k]) << "case " << i << " reading " << k;
    }
}

TEST(AgentDetectionCatalog, MergesUserOverlay) {
    const std::string bundle = AgentDetectionCatalog::bundledJSON();
    // Sizes are compared with the bundled count, so adding a built-in rule does not break these
    // checks.
    const size_t bundled = AgentDetectionCatalog::bundled().rules().size();
    auto replaced = AgentDetectionCatalog::merged(
        bundle, R"([{"id":"gemini","displayName":"Gemini","processNames":["gemini"],"busy":[],"needsInput":["Approve\\?"],"idle":[]}])");
    ASSERT_EQ(replaced.rules().size(), bundled);
    // The user's rule replaces the bundled one whole and in its old place. Lists left empty stay
    // empty and do not fall back to the bundled patterns. The doubled backslash in the JSON is one
    // in the decoded pattern.
    EXPECT_EQ(replaced.rules()[0], (AgentDetectionRule{"gemini", "Gemini", {"gemini"}, {}, {"Approve\\?"}, {}, std::nullopt}));
    EXPECT_EQ(replaced.rules()[1].id, "aider");

    auto added = AgentDetectionCatalog::merged(
        bundle, R"([{"id":"new","displayName":"New","processNames":["new"],"busy":[],"needsInput":[],"idle":[]},
                   {"id":"broken","displayName":"B","processNames":"notalist","busy":[],"needsInput":[],"idle":[]},
                   42])");
    // Entries are judged one by one: the new rule goes to the end, while the one whose
    // processNames is no list and the bare number are left out without harming it.
    ASSERT_EQ(added.rules().size(), bundled + 1);
    EXPECT_EQ(added.rules().back().id, "new");

    // An overlay that is a single object, or no JSON at all, is ignored as a whole and the bundled
    // rules remain.
    EXPECT_EQ(AgentDetectionCatalog::merged(bundle, std::string(R"({"id":"x"})")).rules().size(), bundled);
    EXPECT_EQ(AgentDetectionCatalog::merged(bundle, std::string("not json")).rules().size(), bundled);

    // Same id twice: first place, last content.
    auto twice = AgentDetectionCatalog::merged(
        R"([{"id":"a","displayName":"1","processNames":[],"busy":[],"needsInput":[],"idle":[]},
            {"id":"b","displayName":"2","processNames":[],"busy":[],"needsInput":[],"idle":[]},
            {"id":"a","displayName":"3","processNames":[],"busy":[],"needsInput":[],"idle":[]}])",
        std::nullopt);
    ASSERT_EQ(twice.rules().size(), 2u);
    EXPECT_EQ(twice.rules()[0].displayName, "3");

    // loadDefault reads agent-rules.json from the instance root.
    testing::writeFile(AgentDetectionCatalog::userOverlayURL(),
                       R"([{"id":"mine","displayName":"Mine","processNames":["mine"],"busy":["go"],"needsInput":[],"idle":[]}])");
    // The sink is set before the first load, so the test also proves that a good file logs
    // nothing. The single line expected at the end must then come from the damaged one.
    std::vector<std::string> lines;
    log::setSink([&](const std::string& line) { lines.push_back(line); });
    auto loaded = AgentDetectionCatalog::loadDefault();
    EXPECT_TRUE(lines.empty());
    ASSERT_EQ(loaded.rules().size(), bundled + 1);
    EXPECT_EQ(loaded.rule(std::set<std::string>{"mine"})->id, "mine");
    // A damaged file is left out, and says so.
    testing::writeFile(AgentDetectionCatalog::userOverlayURL(), "[{\"id\":");
    EXPECT_EQ(AgentDetectionCatalog::loadDefault().rules().size(), bundled);
    log::setSink({});
    // The overlay lies at a fixed path under the instance root, where a later loadDefault would
    // pick it up if it stayed.
    fs::remove(AgentDetectionCatalog::userOverlayURL());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("not a JSON list of rules"), std::string::npos) << lines[0];
}

TEST(AgentDetectionRule, JSONForm) {
    AgentDetectionRule r{"id", "Name", {"p"}, {"b"}, {"n"}, {"i"}, std::nullopt};
    // Keys follow the order of the fields and are not sorted, and an unset confidence is left out
    // instead of written as null.
    EXPECT_EQ(encodeJSON(toJSON(r)),
              R"({"id":"id","displayName":"Name","processNames":["p"],"busy":["b"],"needsInput":["n"],"idle":["i"]})");
    r.confidence = "note";
    // Goes through JSON and back with confidence set, since the text above covers only the unset
    // case.
    EXPECT_EQ(decodeJSON<AgentDetectionRule>(toJSON(r)).value(), r);
}

}  // namespace
}  // namespace kestrune
