/*
 * Lists the keyboard shortcuts that GNOME and KDE Plasma take by default and finds which of them
 * claims a given key chord. The table spells chords as text; pressedChord turns each into a stroke
 * as a US keyboard produces it, globalDefaults keeps the parsed list, and holder searches it. Both
 * desktops are always searched, whichever one is running, and table order decides between them.
 * The strokes passed to holder must be in the same base-key-plus-Shift form, since they are
 * compared for equality.
 */
#include "Themes/DesktopShortcuts.h"

namespace kestrune::DesktopShortcuts {

namespace {

// One chord of one action. An action with several chords takes a row for each, as "Switch to
// workspace on the left" does with three. `chord` is in the spelling KeyBindingStroke::parse
// reads, apart from a final "plus", which pressedChord rewrites. Symbols may be written as they
// appear on the key, such as "alt+~".
struct DesktopRow {
    int desktop;
    std::string_view action, chord;
};
// globalDefaults tests only for `plasma` and labels everything else GNOME, so a further desktop
// needs a case there as well as a number here.
constexpr int gnome = 0, plasma = 1;  // DesktopRow::desktop

// From the desktops' published defaults; media, power and brightness keys are left out, as no
// binding here can name them.
constexpr DesktopRow desktopRows[] = {
    {gnome, "Switch to workspace 1", "super+home"},
    {gnome, "Switch to last workspace", "super+end"},
    {gnome, "Switch to workspace on the left", "super+pgup"},
    {gnome, "Switch to workspace on the left", "super+alt+left"},
    {gnome, "Switch to workspace on the left", "ctrl+alt+left"},
    {gnome, "Switch to workspace on the right", "super+pgdown"},
    {gnome, "Switch to workspace on the right", "super+alt+right"},
    {gnome, "Switch to workspace on the right", "ctrl+alt+right"},
    {gnome, "Switch to workspace above", "ctrl+alt+up"},
    {gnome, "Switch to workspace below", "ctrl+alt+down"},
    {gnome, "Move window to workspace 1", "super+shift+home"},
    {gnome, "Move window to last workspace", "super+shift+end"},
    {gnome, "Move window one workspace to the left", "super+shift+pgup"},
    {gnome, "Move window one workspace to the left", "super+alt+shift+left"},
    {gnome, "Move window one workspace to the left", "ctrl+alt+shift+left"},
    {gnome, "Move window one workspace to the right", "super+shift+pgdown"},
    {gnome, "Move window one workspace to the right", "super+alt+shift+right"},
    {gnome, "Move window one workspace to the right", "ctrl+alt+shift+right"},
    {gnome, "Move window one workspace up", "ctrl+alt+shift+up"},
    {gnome, "Move window one workspace down", "ctrl+alt+shift+down"},
    {gnome, "Move window one monitor to the left", "super+shift+left"},
    {gnome, "Move window one monitor to the right", "super+shift+right"},
    {gnome, "Move window one monitor up", "super+shift+up"},
    {gnome, "Move window one monitor down", "super+shift+down"},
    {gnome, "Switch applications", "super+tab"},
    {gnome, "Switch applications", "alt+tab"},
    {gnome, "Switch applications backward", "super+shift+tab"},
    {gnome, "Switch applications backward", "alt+shift+tab"},
    {gnome, "Switch windows of an application", "super+`"},
    {gnome, "Switch windows of an application", "alt+`"},
    {gnome, "Switch system controls", "ctrl+alt+tab"},
    {gnome, "Switch system controls backward", "ctrl+alt+shift+tab"},
    {gnome, "Switch windows of an app directly", "alt+f6"},
    {gnome, "Switch windows of an app directly backward", "alt+shift+f6"},
    {gnome, "Switch windows directly", "alt+escape"},
    {gnome, "Switch windows directly backward", "alt+shift+escape"},
    {gnome, "Switch system controls directly", "ctrl+alt+escape"},
    {gnome, "Switch system controls directly backward", "ctrl+alt+shift+escape"},
    {gnome, "Show the run command prompt", "alt+f2"},
    {gnome, "Show the activities overview", "alt+f1"},
    {gnome, "Activate the window menu", "alt+space"},
    {gnome, "Toggle maximization state", "alt+f10"},
    {gnome, "Maximize window", "super+up"},
    {gnome, "Restore window", "super+down"},
    {gnome, "Restore window", "alt+f5"},
    {gnome, "Hide window", "super+h"},
    {gnome, "Close window", "alt+f4"},
    {gnome, "Move window", "alt+f7"},
    {gnome, "Resize window", "alt+f8"},
    {gnome, "Switch to next input source", "super+space"},
    {gnome, "Switch to previous input source", "super+shift+space"},
    {gnome, "View split on left", "super+left"},
    {gnome, "View split on right", "super+right"},
    {gnome, "Switch monitor configurations", "super+p"},
    {gnome, "Restore the keyboard shortcuts", "super+escape"},
    {gnome, "Focus the active notification", "super+n"},
    {gnome, "Show all apps", "super+a"},
    {gnome, "Show the notification list", "super+v"},
    {gnome, "Show the notification list", "super+m"},
    {gnome, "Toggle the quick settings menu", "super+s"},
    {gnome, "Take a screenshot interactively", "print"},
    {gnome, "Take a screenshot", "shift+print"},
    {gnome, "Take a screenshot of a window", "alt+print"},
    {gnome, "Record a screencast interactively", "ctrl+alt+shift+r"},
    {gnome, "Switch to application 1", "super+1"},
    {gnome, "Switch to application 2", "super+2"},
    {gnome, "Switch to application 3", "super+3"},
    {gnome, "Switch to application 4", "super+4"},
    {gnome, "Switch to application 5", "super+5"},
    {gnome, "Switch to application 6", "super+6"},
    {gnome, "Switch to application 7", "super+7"},
    {gnome, "Switch to application 8", "super+8"},
    {gnome, "Switch to application 9", "super+9"},
    {gnome, "Shift overview up", "super+alt+pgup"},
    {gnome, "Shift overview down", "super+alt+pgdown"},
    {gnome, "Log out", "ctrl+alt+delete"},
    {gnome, "Lock screen", "super+l"},
    {gnome, "Turn zoom on or off", "super+alt+8"},
    {gnome, "Zoom in", "super+alt+="},
    {gnome, "Zoom out", "super+alt+-"},
    {gnome, "Turn screen reader on or off", "super+alt+s"},
    {gnome, "Orientation lock", "super+o"},
    {plasma, "Walk Through Windows", "alt+tab"},
    {plasma, "Walk Through Windows (Reverse)", "alt+shift+tab"},
    {plasma, "Walk Through Windows of Current Application", "alt+`"},
    {plasma, "Walk Through Windows of Current Application (Reverse)", "alt+~"},
    {plasma, "Close Window", "alt+f4"},
    {plasma, "Window Operations Menu", "alt+f3"},
    {plasma, "Kill Window", "ctrl+alt+escape"},
    {plasma, "Peek at Desktop", "super+d"},
    {plasma, "Switch to Desktop 1", "ctrl+f1"},
    {plasma, "Switch to Desktop 2", "ctrl+f2"},
    {plasma, "Switch to Desktop 3", "ctrl+f3"},
    {plasma, "Switch to Desktop 4", "ctrl+f4"},
    {plasma, "Switch One Desktop to the Left", "super+ctrl+left"},
    {plasma, "Switch One Desktop to the Right", "super+ctrl+right"},
    {plasma, "Switch One Desktop Up", "super+ctrl+up"},
    {plasma, "Switch One Desktop Down", "super+ctrl+down"},
    {plasma, "Window One Desktop to the Left", "super+ctrl+shift+left"},
    {plasma, "Window One Desktop to the Right", "super+ctrl+shift+right"},
    {plasma, "Window One Desktop Up", "super+ctrl+shift+up"},
    {plasma, "Window One Desktop Down", "super+ctrl+shift+down"},
    {plasma, "Switch Window Left", "super+alt+left"},
    {plasma, "Switch Window Right", "super+alt+right"},
    {plasma, "Switch Window Up", "super+alt+up"},
    {plasma, "Switch Window Down", "super+alt+down"},
    {plasma, "Window to Next Screen", "super+shift+right"},
    {plasma, "Window to Previous Screen", "super+shift+left"},
    {plasma, "Quick Tile Window to the Left", "super+left"},
    {plasma, "Quick Tile Window to the Right", "super+right"},
    {plasma, "Quick Tile Window to the Top", "super+up"},
    {plasma, "Quick Tile Window to the Bottom", "super+down"},
    {plasma, "Maximize Window", "super+pgup"},
    {plasma, "Minimize Window", "super+pgdown"},
    {plasma, "Toggle Tiles Editor", "super+t"},
    {plasma, "Activate Window Demanding Attention", "super+ctrl+a"},
    {plasma, "Move Mouse to Focus", "super+f5"},
    {plasma, "Move Mouse to Center", "super+f6"},
    {plasma, "Suspend Compositing", "alt+shift+f12"},
    {plasma, "Toggle Overview", "super+w"},
    {plasma, "Toggle Present Windows (Current desktop)", "ctrl+f9"},
    {plasma, "Toggle Present Windows (All desktops)", "ctrl+f10"},
    {plasma, "Toggle Present Windows (Window class)", "ctrl+f7"},
    {plasma, "Show Desktop Grid", "ctrl+f8"},
    {plasma, "Zoom In", "super+="},
    {plasma, "Zoom In", "super+plus"},
    {plasma, "Zoom Out", "super+-"},
    {plasma, "Zoom to Actual Size", "super+0"},
    {plasma, "Toggle Invert Effect", "super+ctrl+i"},
    {plasma, "Toggle Invert Effect on Window", "super+ctrl+u"},
    {plasma, "Toggle Mouse Click Effect", "super+*"},
    {plasma, "Clear All Mouse Marks", "super+shift+f11"},
    {plasma, "Clear Last Mouse Mark", "super+shift+f12"},
    {plasma, "Activate Application Launcher", "alt+f1"},
    {plasma, "Activate Task Manager Entry 1", "super+1"},
    {plasma, "Activate Task Manager Entry 2", "super+2"},
    {plasma, "Activate Task Manager Entry 3", "super+3"},
    {plasma, "Activate Task Manager Entry 4", "super+4"},
    {plasma, "Activate Task Manager Entry 5", "super+5"},
    {plasma, "Activate Task Manager Entry 6", "super+6"},
    {plasma, "Activate Task Manager Entry 7", "super+7"},
    {plasma, "Activate Task Manager Entry 8", "super+8"},
    {plasma, "Activate Task Manager Entry 9", "super+9"},
    {plasma, "Activate Task Manager Entry 10", "super+0"},
    {plasma, "Show Activity Switcher", "super+q"},
    {plasma, "Walk through activities", "super+tab"},
    {plasma, "Walk through activities (Reverse)", "super+shift+tab"},
    {plasma, "Stop Current Activity", "super+s"},
    {plasma, "Show Desktop", "ctrl+f12"},
    {plasma, "Cycle through Panels", "super+alt+p"},
    {plasma, "Show Clipboard Items at Mouse Position", "super+v"},
    {plasma, "Automatic Action Popup Menu", "super+ctrl+x"},
    {plasma, "Manually Invoke Action on Current Clipboard", "super+ctrl+r"},
    {plasma, "KRunner", "alt+space"},
    {plasma, "KRunner", "alt+f2"},
    {plasma, "Run Command on clipboard contents", "alt+shift+f2"},
    {plasma, "Lock Session", "super+l"},
    {plasma, "Log Out", "ctrl+alt+delete"},
    {plasma, "Halt Without Confirmation", "ctrl+alt+shift+pgdown"},
    {plasma, "Reboot Without Confirmation", "ctrl+alt+shift+pgup"},
    {plasma, "Toggle Screen Reader On and Off", "super+alt+s"},
    {plasma, "Switch to Next Keyboard Layout", "super+alt+k"},
    {plasma, "Switch Display", "super+p"},
    {plasma, "Emoji Selector", "super+."},
    {plasma, "Dolphin", "super+e"},
    {plasma, "Konsole", "ctrl+alt+t"},
    {plasma, "System Monitor", "ctrl+escape"},
    {plasma, "Launch Spectacle", "print"},
    {plasma, "Capture Entire Desktop", "shift+print"},
    {plasma, "Capture Active Window", "super+print"},
    {plasma, "Capture Rectangular Region", "super+shift+print"},
    {plasma, "Capture Window Under Cursor", "super+ctrl+print"},
};

}  // namespace

// Reads a chord and expresses it by the key that is physically pressed. A symbol typed with Shift
// becomes its base key with Shift added: "super+*" turns into super, Shift and 8, and "alt+~" into
// alt, Shift and the backquote. Keys with names, such as "pgup", and unshifted characters keep the
// stroke that parse gave. Text that parse refuses yields none.
std::optional<KeyBindingStroke> pressedChord(std::string_view text) {
    // A copy, because the ending may be rewritten while `text` is kept for the comparison below.
    std::string spelled(text);
    // "+" separates the parts, so the key + is written "plus".
    if (spelled.size() >= 4 && spelled.compare(spelled.size() - 4, 4, "plus") == 0) spelled.replace(spelled.size() - 4, 4, "=");
    // Remembers that the ending was rewritten. "super+plus" is now spelled "super+=", the same as
    // the row for the plain = key, and nothing in the parsed stroke would tell them apart.
    const bool plus = spelled != text;
    auto stroke = KeyBindingStroke::parse(spelled);
    if (!stroke) return std::nullopt;
    // The symbols above the digits and punctuation of a US keyboard, as Shift and their key.
    static constexpr std::string_view shifted = "~!@#$%^&*()_+{}|:\"<>?", base = "`1234567890-=[]\\;',./";
    // The two strings run in parallel, so a symbol's position in the first gives its key in the
    // second: * is at index 8, and so is the digit 8. Both must keep the same length and order, or
    // symbols would map to the wrong key. The length test keeps named keys out of the lookup,
    // since only single characters can be symbols.
    if (auto at = stroke->key.size() == 1 ? shifted.find(stroke->key[0]) : std::string_view::npos;
        at != std::string_view::npos) {
        stroke->key = std::string(1, base[at]);
        // Without Shift the chord would equal the one for the bare key, and "super+*" would be
        // reported for super+8.
        stroke->modifiers.insert(KeyBindingModifiers::shift);
    }
    // The = put in for "plus" is a base key, so the lookup above does not match it and Shift has
    // to be added here: "super+plus" ends as super, Shift and =, while "super+=" stays without
    // Shift.
    if (plus) stroke->modifiers.insert(KeyBindingModifiers::shift);
    return stroke;
}

// Parses the table on the first call and returns the same list from then on. Initialisation of a
// local static runs once even when several threads arrive together, and the list is const
// afterwards, so the reference can be kept and read without a lock.
const std::vector<Entry>& globalDefaults() {
    static const std::vector<Entry> entries = [] {
        std::vector<Entry> out;
        // Rows keep their order, which puts GNOME ahead of Plasma. A row whose chord does not
        // parse is dropped without a message, so a misspelt chord shows up only as a shortcut that
        // holder never finds.
        for (const DesktopRow& r : desktopRows)
            if (auto chord = pressedChord(r.chord)) out.push_back({r.desktop == plasma ? "KDE Plasma" : "GNOME", r.action, *chord});
        return out;
    }();
    return entries;
}

// Returns the first entry with exactly this chord, modifiers included; none means neither list has
// it. Where both desktops use a chord, the GNOME entry answers: alt+tab gives "Switch
// applications" and never Plasma's "Walk Through Windows". Within one desktop the earlier row wins
// too, so super+0, which only Plasma lists, gives "Zoom to Actual Size" rather than "Activate Task
// Manager Entry 10". Reordering the table therefore changes what is reported.
std::optional<Entry> holder(const KeyBindingStroke& pressed) {
    for (const Entry& e : globalDefaults())
        if (e.chord == pressed) return e;
    return std::nullopt;
}

}  // namespace kestrune::DesktopShortcuts
