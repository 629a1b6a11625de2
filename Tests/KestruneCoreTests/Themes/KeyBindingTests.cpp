/*
 * Checks how shortcut text becomes strokes and how those strokes are shown, stored and matched to
 * actions. Text goes through parse into a list of strokes, each a key with a modifier bit set, and
 * comes back as canonical text, as glyphs or as the chord used on Linux. The preference tests
 * build on that: a profile supplies a table of default shortcuts, custom texts override it, and
 * resolving, conflict detection and search work on the result. The JSON tests fix the stored form.
 * Nothing is shared between the tests, so they can run in any order.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Themes/KeyBindingPreferences.h"

namespace kestrune {
namespace {

using A = KeyBindingAction;
using M = KeyBindingModifiers;

// Builds a stroke without the parser, so a test can state a key and raw bits that no text would
// yield, such as bit 16 below.
KeyBindingStroke stroke(std::string key, int64_t modifiers) { return KeyBindingStroke{std::move(key), M{modifiers}}; }

std::optional<KeyBindingShortcut> parse(std::string_view text) { return KeyBindingShortcut::parse(text); }

// Canonical text and glyphs order modifiers differently: "Shift+Cmd+W" becomes "cmd+shift+w" with
// cmd first, but "⇧⌘W" with ⌘ last. Glyph text also uppercases the key, which can lengthen it, as
// "ß" becoming "SS" shows.
TEST(KeyBindingShortcut, WorkedExamples) {
    struct Case {
        const char* input;
        const char* text;
        const char* glyphs;
    } cases[] = {
        {"cmd+opt+t", "cmd+opt+t", "⌥⌘T"},
        {"Shift+Cmd+W", "cmd+shift+w", "⇧⌘W"},
        {"cmd+ctrl+[", "cmd+ctrl+[", "⌃⌘["},
        {"cmd+opt+shift+c", "cmd+opt+shift+c", "⌥⇧⌘C"},
        {"ctrl+b %", "ctrl+b %", "⌃B %"},
        {"ctrl+b shift+h", "ctrl+b shift+h", "⌃B ⇧H"},
        {"alt+space", "opt+space", "⌥␣"},
        {"cmd+pageup", "cmd+pageup", "⌘PAGEUP"},
        {"f5", "f5", "F5"},
        {"ß", "ß", "SS"},
        {"ctrl+left", "ctrl+left", "⌃←"},
    };
    for (const auto& c : cases) {
        auto s = parse(c.input);
        // Stops the test here on a failed parse, because the lines below dereference s.
        ASSERT_TRUE(s) << c.input;
        EXPECT_EQ(s->text(), c.text) << c.input;
        EXPECT_EQ(s->glyphText(), c.glyphs) << c.input;
        EXPECT_EQ(parse(s->text()), s) << c.input;  // the canonical text parses back
    }
}

TEST(KeyBindingShortcut, ParsingRules) {
    // Text that leaves no usable stroke gives an empty result, not an empty shortcut. An unknown
    // modifier spoils its whole stroke, so "foo+x" does not fall back to a plain x. The ⌃ sign
    // that glyphText prints is no modifier name here, though ^ is accepted further down.
    for (const char* none : {"", " , ", "+", "foo+x", "⌃+t"}) EXPECT_FALSE(parse(none)) << none;

    KeyBindingShortcut cmdT{{stroke("t", M::command)}};
    // A bad piece is dropped and the rest survives: "foo+x cmd+t" has two pieces, and just cmd+t
    // remains.
    EXPECT_EQ(parse("foo+x cmd+t"), cmdT);
    // Spaces and commas both separate strokes, and runs of spaces count as one separator. The
    // order of strokes is part of the value, so "c ctrl+b" is a different chord.
    KeyBindingShortcut chord{{stroke("b", M::control), stroke("c", 0)}};
    EXPECT_EQ(parse("ctrl+b c"), chord);
    EXPECT_EQ(parse("ctrl+b,c"), chord);
    EXPECT_EQ(parse("  ctrl+b   c "), chord);
    EXPECT_NE(parse("c ctrl+b"), chord);

    // Empty parts around a plus are skipped and the last part left is the key, even if it names a
    // modifier. "cmd++" thus yields the key "cmd" with no modifiers, and "shift+cmd" yields the
    // key "cmd" with shift held.
    KeyBindingShortcut bareCmd{{stroke("cmd", 0)}};
    for (const char* text : {"cmd", "cmd+", "cmd++"}) EXPECT_EQ(parse(text), bareCmd) << text;
    EXPECT_EQ(parse("+t"), (KeyBindingShortcut{{stroke("t", 0)}}));
    EXPECT_EQ(parse("shift+cmd"), (KeyBindingShortcut{{stroke("cmd", M::shift)}}));
    EXPECT_EQ(parse("cmd++t"), parse("cmd+t"));
    for (const char* text : {"CMD+OPT+T", "option+command+t", "⌥+⌘+t"}) EXPECT_EQ(parse(text), parse("cmd+opt+t")) << text;
    EXPECT_EQ(parse("^+t"), (KeyBindingShortcut{{stroke("t", M::control)}}));
    // A tab stays inside its piece.
    EXPECT_EQ(parse("cmd+\tt")->strokes[0].key, "\tt");
}

TEST(KeyBindingShortcut, ModifierSets) {
    // The raw values are stored in JSON, so the bits must not move: command and shift together
    // make 9, and control is 4, as 4 + 16 = 20 below shows.
    M cmdShift{M::command | M::shift};
    EXPECT_EQ(cmdShift.rawValue, 9);
    EXPECT_TRUE(cmdShift.isSuperset(M{M::shift}));
    EXPECT_TRUE(M{M::shift}.isSubset(cmdShift));
    EXPECT_EQ(cmdShift.intersected(M{M::shift | M::option}), M{M::shift});
    EXPECT_EQ(cmdShift.symmetricDifference(M{M::shift | M::option}), M{M::command | M::option});
    // Inserting a bit twice or removing one that is not set changes nothing, so the set ends as
    // plain control.
    M m;
    m.insert(M::control);
    m.insert(M::control);
    m.remove(M::shift);
    EXPECT_EQ(m, M{M::control});
    EXPECT_EQ(m.united(M{16}).rawValue, 20);  // undefined bits are carried along
}

TEST(KeyBindingShortcut, DecodedStrokesKeepTheirKey) {
    // Decoding keeps the key's case, while parse lowercases it. "Left" therefore misses the arrow
    // glyph that "left" gets, and the two strokes compare unequal.
    auto s = decodeJSON<KeyBindingStroke>(Json{{"key", "Left"}, {"modifiers", 0}});
    ASSERT_TRUE(s);
    EXPECT_EQ(s->text(), "Left");
    EXPECT_EQ(s->glyphText(), "LEFT");
    EXPECT_NE(*s, parse("left")->strokes[0]);
    // The modifiers field is required; leaving it out is an error and does not mean zero.
    EXPECT_FALSE(decodeJSON<KeyBindingStroke>(Json{{"key", "t"}}));

    // An undefined bit appears in neither text, yet it counts in equality, so two strokes that
    // look the same can differ.
    KeyBindingStroke odd = stroke("t", 16);
    EXPECT_EQ(odd.text(), "t");
    EXPECT_EQ(odd.glyphText(), "T");
    EXPECT_NE(odd, stroke("t", 0));

    KeyBindingShortcut chord = *parse("cmd+shift+k j");
    // A chord is stored as a strokes array with modifiers as a plain number: cmd+shift is 9.
    Json j = toJSON(chord);
    EXPECT_EQ(j["strokes"][0]["modifiers"], 9);
    EXPECT_EQ(decodeJSON<KeyBindingShortcut>(j), chord);
}

// The chords GNOME and KDE Plasma take first answer to others; the stored text stays.
TEST(KeyBindingShortcut, DesktopHeldStrokesAnswerToTheirLinuxChords) {
    // Left is the stored text, right the chord it answers to. Held letters swap cmd for
    // ctrl+shift, while held digits and opt+space move to alt+ctrl. Where nothing is held, just
    // the spelling changes, as in cmd+k to super+k.
    const std::pair<const char*, const char*> cases[] = {
        {"cmd+1", "alt+ctrl+1"},
        {"cmd+9", "alt+ctrl+9"},
        {"cmd+n", "ctrl+shift+n"},
        {"cmd+a", "ctrl+shift+a"},
        {"cmd+v", "ctrl+shift+v"},
        {"cmd+o", "ctrl+shift+o"},
        {"cmd+t", "ctrl+shift+t"},  // KDE Plasma's Toggle Tiles Editor
        {"cmd+q", "ctrl+shift+q"},  // KDE Plasma's activity switcher
        {"cmd+l", "ctrl+shift+l"},  // both desktops' lock
        {"opt+space", "alt+ctrl+space"},
        // Everything else is itself: other keys, and the held keys with more modifiers.
        {"cmd+k", "super+k"},
        {"cmd+shift+o", "super+shift+o"},
        {"cmd+opt+o", "super+alt+o"},
        {"ctrl+b 1", "ctrl+b 1"},
        {"opt+1", "alt+1"},
        {"cmd+opt+space", "super+alt+space"},
        {"ctrl+shift+o", "ctrl+shift+o"},
    };
    for (const auto& [stored, chord] : cases) {
        EXPECT_EQ(linuxShortcutText(stored), chord) << stored;
        auto s = parse(stored);
        ASSERT_TRUE(s) << stored;
        EXPECT_EQ(s->text(), stored) << "the stored text is kept";
        // Comparing strokes and not only text also proves that parse reads the Linux names super
        // and alt, since the right-hand column uses them.
        EXPECT_EQ(s->linuxChord(), parse(chord)) << stored;
        // A chord it answers to is never one a desktop takes, and maps to itself.
        for (const auto& k : s->linuxChord().strokes) {
            EXPECT_FALSE(k.heldByDesktop()) << stored;
            EXPECT_EQ(k.linuxChord(), k) << stored;
        }
    }
    // Being held depends on the exact modifier set: cmd+o is held, but adding shift frees it.
    EXPECT_TRUE(stroke("o", M::command).heldByDesktop());
    EXPECT_TRUE(stroke("space", M::option).heldByDesktop());
    EXPECT_FALSE(stroke("o", M::command | M::shift).heldByDesktop());
    // A held chord with no place of its own to go stays, for the settings page to name.
    EXPECT_EQ(linuxShortcutText("cmd+left"), "super+left");
    EXPECT_TRUE(parse("cmd+left")->linuxChord().strokes.front().heldByDesktop());
}

// A profile with no overrides, so what a test sees comes from the profile's table alone.
KeyBindingPreferences prefs(KeyBindingProfile profile) { return KeyBindingPreferences{profile, {}}; }

TEST(KeyBindingPreferences, ProfileTables) {
    // There are 29 actions and native binds 21 of them. The other eight, focusLeft among them,
    // have empty shortcut text and are absent from resolvedShortcuts. A new action or default
    // changes these counts.
    EXPECT_EQ(allKeyBindingActions().size(), 29u);
    EXPECT_EQ(prefs(KeyBindingProfile::native).resolvedShortcuts().size(), 21u);
    EXPECT_EQ(prefs(KeyBindingProfile::vim).resolvedShortcuts().size(), 29u);
    EXPECT_EQ(prefs(KeyBindingProfile::tmux).resolvedShortcuts().size(), 29u);
    // Without overrides, the custom profile resolves to the native table.
    EXPECT_EQ(prefs(KeyBindingProfile::custom).resolvedShortcuts(), prefs(KeyBindingProfile::native).resolvedShortcuts());
    for (auto profile : allKeyBindingProfiles()) EXPECT_TRUE(prefs(profile).conflictingActions().empty()) << rawValue(profile);

    // The tmux table mixes prefix chords with ordinary shortcuts: newTab is "ctrl+b c", while
    // closeTab stays "cmd+shift+w".
    EXPECT_EQ(prefs(KeyBindingProfile::tmux).shortcutText(A::newTab), "ctrl+b c");
    EXPECT_EQ(prefs(KeyBindingProfile::tmux).shortcutText(A::closeTab), "cmd+shift+w");
    EXPECT_EQ(prefs(KeyBindingProfile::tmux).shortcutText(A::splitDown), "ctrl+b \"");
    EXPECT_EQ(prefs(KeyBindingProfile::vim).shortcutText(A::newTab), "cmd+t");
    EXPECT_EQ(prefs(KeyBindingProfile::vim).shortcutText(A::focusLeft), "ctrl+h");
    EXPECT_EQ(prefs(KeyBindingProfile::native).shortcutText(A::focusLeft), "");
    // rfind with position 0 tests for a leading "ctrl+b ". Such text must resolve to two strokes;
    // a single one would mean that the key after the prefix was lost.
    for (const auto& [action, shortcut] : prefs(KeyBindingProfile::tmux).resolvedShortcuts()) {
        if (prefs(KeyBindingProfile::tmux).shortcutText(action).rfind("ctrl+b ", 0) == 0) {
            EXPECT_EQ(shortcut.strokes.size(), 2u);
        }
    }
    EXPECT_EQ(title(A::focusNextBlocked), "Jump to blocked");
    EXPECT_EQ(group(A::previousTab), "Tabs");
    // Raw names match by exact case, so "newtab" finds no action.
    EXPECT_EQ(keyBindingActionFromRaw("newTab"), A::newTab);
    EXPECT_FALSE(keyBindingActionFromRaw("newtab"));
    EXPECT_EQ(title(KeyBindingProfile::tmux), "Tmux");
}

TEST(KeyBindingPreferences, CustomOverrides) {
    auto p = prefs(KeyBindingProfile::tmux);
    p.setShortcut("cmd+y", A::newTab);
    EXPECT_EQ(p.shortcutText(A::newTab), "cmd+y");

    // setShortcut keeps the text as typed, spaces included, and shortcutText hands it back
    // unchanged. Parsing ignores the spaces, so the shortcut still works as ctrl+g.
    p.setShortcut(" ctrl+g ", A::newTerminal);
    EXPECT_EQ(p.customShortcuts.at(A::newTerminal), " ctrl+g ");
    EXPECT_EQ(p.shortcutText(A::newTerminal), " ctrl+g ");
    EXPECT_EQ(KeyBindingShortcut::parse(p.shortcutText(A::newTerminal)), parse("ctrl+g"));

    p.setShortcut("", A::closeTab);  // empty override falls back
    EXPECT_EQ(p.shortcutText(A::closeTab), "cmd+shift+w");

    // An override that cannot be parsed is still shown, but it does not fall back to the profile's
    // default: newTab drops out of resolvedShortcuts and has no working shortcut.
    p.setShortcut("hyper+q", A::newTab);
    EXPECT_EQ(p.shortcutText(A::newTab), "hyper+q");
    bool hasNewTab = false;
    for (const auto& [action, s] : p.resolvedShortcuts()) hasNewTab |= action == A::newTab;
    EXPECT_FALSE(hasNewTab);
    // The first flag keeps just the overridden actions. newTab counts although its text is
    // unreadable; closeTab does not, as its override is empty.
    auto modified = p.actions("", true, false);
    EXPECT_EQ(modified, (std::vector<A>{A::newTab, A::newTerminal}));
}

TEST(KeyBindingPreferences, Conflicts) {
    auto p = prefs(KeyBindingProfile::native);
    // cmd+t is already newTab's native default, so an override can clash with a default, and both
    // sides are reported.
    p.setShortcut("cmd+t", A::newTerminal);
    EXPECT_EQ(p.conflictingActions(), (std::set<A>{A::newTab, A::newTerminal}));

    auto q = prefs(KeyBindingProfile::native);
    // Conflicts compare parsed strokes, so differently written texts for cmd+shift+t still clash.
    // The last flag of actions narrows the list to such clashes.
    q.setShortcut("Shift+Cmd+T", A::newTerminal);
    q.setShortcut("cmd+shift+t", A::newCodex);
    EXPECT_EQ(q.conflictingActions(), (std::set<A>{A::newTerminal, A::newCodex}));
    EXPECT_EQ(q.actions("", false, true), (std::vector<A>{A::newTerminal, A::newCodex}));

    // Two texts that answer to one chord on Linux are a conflict too.
    auto mapped = prefs(KeyBindingProfile::native);
    mapped.setShortcut("ctrl+shift+o", A::newTab);
    EXPECT_EQ(mapped.conflictingActions(), (std::set<A>{A::openWorkspace, A::newTab}));

    auto prefix = prefs(KeyBindingProfile::tmux);
    prefix.setShortcut("ctrl+b", A::openWorkspace);  // a leading part is no conflict
    EXPECT_TRUE(prefix.conflictingActions().empty());
}

TEST(KeyBindingPreferences, Search) {
    auto p = prefs(KeyBindingProfile::native);
    std::vector<A> panes;
    for (auto a : allKeyBindingActions())
        if (group(a) == "Panes") panes.push_back(a);
    // The query is trimmed, ignores case and matches part of a group name. Raw action names are
    // not searched, so "newtab" finds nothing.
    EXPECT_EQ(p.actions("  PANE "), panes);
    EXPECT_TRUE(p.actions("newtab").empty());
    EXPECT_EQ(p.actions("jump"), std::vector<A>{A::focusNextBlocked});
    std::vector<A> cmdOpt;
    for (auto a : allKeyBindingActions())
        if (p.shortcutText(a).find("cmd+opt") != std::string::npos) cmdOpt.push_back(a);
    EXPECT_EQ(p.actions("cmd+opt"), cmdOpt);
    EXPECT_EQ(p.actions("ctrl+shift+o"), std::vector<A>{A::openWorkspace});  // as the page shows it
    // An empty query lists all the actions, including those without a shortcut.
    EXPECT_EQ(p.actions("").size(), 29u);
}

TEST(KeyBindingPreferences, FlatArrayJSON) {
    KeyBindingPreferences vim = prefs(KeyBindingProfile::vim);
    EXPECT_EQ(toJSON(vim), (Json{{"profile", "vim"}, {"customShortcuts", Json::array()}}));
    KeyBindingPreferences custom = prefs(KeyBindingProfile::tmux);
    custom.setShortcut("ctrl+g", A::newTerminal);
    // Overrides are stored as one flat array alternating action and shortcut, not as an object.
    // The exact string also fixes the field order, profile first.
    EXPECT_EQ(encodeJSON(toJSON(custom)), R"({"profile":"tmux","customShortcuts":["newTerminal","ctrl+g"]})");
    EXPECT_EQ(decodeJSON<KeyBindingPreferences>(toJSON(custom)), custom);

    // When an action occurs twice in the array, the later pair wins, so "cmd+u" replaces "cmd+y".
    auto later = decodeJSON<KeyBindingPreferences>(
        Json{{"profile", "native"}, {"customShortcuts", {"newTab", "cmd+y", "newTab", "cmd+u"}}});
    ASSERT_TRUE(later);
    EXPECT_EQ(later->customShortcuts.at(A::newTab), "cmd+u");

    // One bad entry fails the whole decode and is not skipped. The list must be an array with an
    // even number of strings, action and profile names must match exactly, and customShortcuts may
    // not be missing, even when empty.
    Json bad[] = {
        Json{{"profile", "native"}, {"customShortcuts", {"newTab"}}},
        Json{{"profile", "native"}, {"customShortcuts", {{"newTab", "cmd+y"}}}},
        Json::parse(R"({"profile":"native","customShortcuts":{"newTab":"cmd+y"}})"),
        Json{{"profile", "emacs"}, {"customShortcuts", Json::array()}},
        Json{{"profile", "native"}, {"customShortcuts", {"newtab", "cmd+y"}}},
        Json{{"profile", "native"}, {"customShortcuts", {"newTab", 3}}},
        Json{{"profile", "native"}},
    };
    for (const auto& j : bad) EXPECT_FALSE(decodeJSON<KeyBindingPreferences>(j)) << j.dump();
}

}  // namespace
}  // namespace kestrune
