/*
 * Reads a markdown plan in one pass over its lines into a title, goal, architecture, constraints
 * and a list of tasks, and counts the steps in them. parse tests each line against a fixed
 * sequence of patterns and the first match decides, so the order of the tests is part of the
 * format. Details of a task gather in local lists until the next task heading or the end of the
 * text moves them into the document. The helpers above it trim, split and interpret single lines.
 */
#include "Orchestration/PlanDocument.h"

#include <charconv>

#include "Support/Unicode.h"

namespace kestrune {

namespace {

// Also right when s is shorter than the prefix: substr then returns less text and the comparison
// fails.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Blanks and tabs: the Unicode space separators and the tab.
size_t spaceWidthAt(std::string_view s, size_t i) {
    // Returns the separator's length in bytes, or 0 if none starts at i. i must lie inside s; the
    // following bytes are checked against the end first, so a sequence cut off there counts as no
    // space.
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || c == '\t') return 1;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xA0) return 2;  // U+00A0
    if (c == 0xE1 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x9A &&
        static_cast<unsigned char>(s[i + 2]) == 0x80)
        return 3;  // U+1680
    if (c == 0xE2 && i + 2 < s.size()) {
        unsigned char b1 = static_cast<unsigned char>(s[i + 1]), b2 = static_cast<unsigned char>(s[i + 2]);
        if (b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xAF)) return 3;  // U+2000..200A, U+202F
        if (b1 == 0x81 && b2 == 0x9F) return 3;                                   // U+205F
    }
    if (c == 0xE3 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        static_cast<unsigned char>(s[i + 2]) == 0x80)
        return 3;  // U+3000
    return 0;
}

std::string_view trimSpaces(std::string_view s) {
    while (!s.empty()) {
        size_t w = spaceWidthAt(s, 0);
        if (!w) break;
        s.remove_prefix(w);
    }
    // From the end it is unknown where the last character starts, so widths 1 to 3 are tried and
    // one is cut only if a separator of exactly that width starts there. For "a" followed by
    // U+00A0, width 1 sees the lone byte A0 and fails, and width 2 sees C2 A0 and cuts it.
    for (;;) {
        bool cut = false;
        for (size_t w : {1u, 2u, 3u}) {
            if (s.size() >= w && spaceWidthAt(s, s.size() - w) == w) {
                s.remove_suffix(w);
                cut = true;
                break;
            }
        }
        if (!cut) break;
    }
    return s;
}

// The pieces are views into `text` without their line breaks, so they are valid only as long as it
// is.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0, i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t w = 0;
        if (c == '\n' || c == '\v' || c == '\f' || c == '\r') w = 1;
        else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) w = 2;
        else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9))
            w = 3;
        if (w) {
            lines.push_back(text.substr(start, i - start));
            i += w;
            start = i;
        } else {
            ++i;
        }
    }
    // The rest is added even when empty, so there is always at least one line.
    lines.push_back(text.substr(start));
    return lines;
}

std::optional<std::string> labelled(std::string_view line, const std::string& label) {
    // The first matching prefix decides, so the full "**Goal:**" must come before the shorter
    // "**Goal:*", which would leave a "*" in the value. A label without a value returns nothing,
    // and parse goes on to its other tests.
    for (const auto& prefix : {"**" + label + ":**", "**" + label + ":*", label + ":"}) {
        if (!startsWith(line, prefix)) continue;
        auto value = trimSpaces(line.substr(prefix.size()));
        if (value.empty()) return std::nullopt;
        return std::string(value);
    }
    return std::nullopt;
}

std::optional<int64_t> parseInteger(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::string text(s);
    // from_chars does not accept a leading plus sign, so it is removed first: "+7" gives 7.
    if (text[0] == '+') text.erase(0, 1);
    if (text.empty() || text == "-") return std::nullopt;
    int64_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number has to fill the whole text. "12a" leaves characters over and an overflowing
    // number sets an error code; both return nothing.
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

// "Task 3: Parser" gives 3 and "Parser"; "Task A: Parser" gives the fallback number and "Parser";
// "Setup" gives the fallback and the whole heading. Lowercase text is used only for the prefix
// test, so the title keeps its case.
std::pair<int64_t, std::string> splitTaskHeading(std::string_view heading, int64_t fallback) {
    std::string lower = unicode::lowercased(heading);
    if (!startsWith(lower, "task ")) return {fallback, std::string(heading)};
    std::string_view rest = heading.substr(5);
    size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return {fallback, std::string(heading)};
    auto number = trimSpaces(rest.substr(0, colon));
    std::string title(trimSpaces(rest.substr(colon + 1)));
    if (auto n = parseInteger(number)) return {*n, title};
    return {fallback, title};
}

// Searches from the start after each cut, so a match formed by joining the two sides is removed
// too. `what` must not be empty, or the loop would not end.
std::string removeAll(std::string text, std::string_view what) {
    size_t at;
    while ((at = text.find(what)) != std::string::npos) text.erase(at, what.size());
    return text;
}

// "- [x] **Step 2: Write test**" becomes "Write test", done. The accepted checkbox forms are all 5
// bytes long, which the cut below relies on.
std::optional<PlanDocument::Step> parseStep(std::string_view line) {
    bool done;
    if (startsWith(line, "- [ ]")) done = false;
    else if (startsWith(line, "- [x]") || startsWith(line, "- [X]")) done = true;
    else return std::nullopt;
    std::string text = removeAll(std::string(trimSpaces(line.substr(5))), "**");
    std::string lower = unicode::lowercased(text);
    size_t colon = text.find(':');
    if (startsWith(lower, "step ") && colon != std::string::npos) {
        auto after = trimSpaces(std::string_view(text).substr(colon + 1));
        // A bare "Step 2:" keeps its label, so the step is not left without text.
        if (!after.empty()) text = std::string(after);
    }
    return PlanDocument::Step{text, done};
}

// Turns "Create: `src/a.cpp`" into "src/a.cpp". The action word is matched at the very start, so
// the item has to arrive trimmed.
std::string cleanFileItem(std::string item) {
    for (const char* prefix : {"Create:", "Modify:", "Delete:", "Update:"})
        if (startsWith(item, prefix)) item.erase(0, std::char_traits<char>::length(prefix));
    item = removeAll(item, "`");
    return std::string(trimSpaces(item));
}

}  // namespace

PlanDocument::File PlanDocument::File::parse(std::string_view entry) {
    // The last "(" is used, so earlier parentheses stay in the path: "a(1).cpp (helper)" gives
    // "a(1).cpp" and "helper". If the path or the note would be empty, the whole entry becomes the
    // path.
    size_t open = entry.rfind('(');
    if (!entry.empty() && entry.back() == ')' && open != std::string_view::npos) {
        auto path = trimSpaces(entry.substr(0, open));
        auto note = trimSpaces(entry.substr(open + 1, entry.size() - open - 2));
        if (!path.empty() && !note.empty()) return File{std::string(path), std::string(note)};
    }
    return File{std::string(entry), std::nullopt};
}

int64_t PlanDocument::Task::doneCount() const {
    int64_t n = 0;
    for (const auto& s : steps) n += s.done ? 1 : 0;
    return n;
}

int64_t PlanDocument::totalSteps() const {
    int64_t n = 0;
    for (const auto& t : tasks) n += static_cast<int64_t>(t.steps.size());
    return n;
}

int64_t PlanDocument::doneSteps() const {
    int64_t n = 0;
    // Counts over the same steps as totalSteps, so the result cannot exceed that total.
    for (const auto& t : tasks) n += t.doneCount();
    return n;
}

PlanDocument PlanDocument::parse(std::string_view markdown) {
    enum class Section { none, files, interfaces, constraints };
    PlanDocument doc;
    // Empty until the first "### " heading; steps and commands found before that are dropped.
    std::optional<std::pair<int64_t, std::string>> current;
    std::vector<File> files;
    std::vector<std::string> interfaceLines;
    std::vector<Step> steps;
    std::vector<std::string> commands;
    bool inFence = false;
    std::vector<std::string_view> fenceLines;
    Section section = Section::none;

    // Call it only while `current` is set, since it is dereferenced unchecked. The lists are
    // cleared after the move because a moved-from vector has no guaranteed content, and leftovers
    // would enter the next task.
    auto finishTask = [&] {
        Task t;
        t.number = current->first;
        t.title = current->second;
        t.files = std::move(files);
        if (!interfaceLines.empty()) {
            std::string joined;
            for (size_t i = 0; i < interfaceLines.size(); ++i) joined += (i ? "\n" : "") + interfaceLines[i];
            t.interfaces = joined;
        }
        t.steps = std::move(steps);
        t.commands = std::move(commands);
        doc.tasks.push_back(std::move(t));
        files.clear();
        interfaceLines.clear();
        steps.clear();
        commands.clear();
    };

    for (auto raw : splitLines(markdown)) {
        auto line = trimSpaces(raw);
        // Tested before everything else, so headings or checkboxes inside a code block are not
        // taken for plan structure. The opening line, with any language name, is not stored.
        if (startsWith(line, "```")) {
            if (!inFence) {
                inFence = true;
            } else {
                std::string joined;
                for (size_t i = 0; i < fenceLines.size(); ++i) {
                    if (i) joined += "\n";
                    joined += fenceLines[i];
                }
                // The block is stored as one command, its lines joined, and only inside a task and
                // if not blank. A block still open at the end of the text adds nothing.
                if (current && !unicode::trimmed(joined).empty()) commands.push_back(joined);
                fenceLines.clear();
                inFence = false;
            }
            continue;
        }
        if (inFence) {
            // Takes the untrimmed line, so the indentation inside the code survives.
            fenceLines.push_back(raw);
            continue;
        }
        if (startsWith(line, "# ") && doc.title.empty()) {
            doc.title = std::string(line.substr(2));
            continue;
        }
        if (auto goal = labelled(line, "Goal")) {
            doc.goal = goal;
            continue;
        }
        if (auto arch = labelled(line, "Architecture")) {
            doc.architecture = arch;
            continue;
        }
        if (startsWith(line, "## ")) {
            // Any other "## " heading ends the constraints section. It does not end the current
            // task, so later steps still join that task.
            section = unicode::lowercased(line).find("constraint") != std::string::npos ? Section::constraints : Section::none;
            continue;
        }
        if (startsWith(line, "### ")) {
            // The previous task has to be stored first, because the fallback number is the count
            // of stored tasks plus 1: an unnumbered second heading gets 2.
            if (current) finishTask();
            current = splitTaskHeading(line.substr(4), static_cast<int64_t>(doc.tasks.size()) + 1);
            section = Section::none;
            continue;
        }
        if (startsWith(line, "**Files:**")) {
            section = Section::files;
            continue;
        }
        if (startsWith(line, "**Interfaces:**")) {
            section = Section::interfaces;
            continue;
        }
        // Must come before the bullet test, as a checkbox line also starts with "- ". A step ends
        // the files or interfaces list, so plain bullets after it are ignored.
        if (auto step = parseStep(line)) {
            if (current) steps.push_back(*step);
            section = Section::none;
            continue;
        }
        if (startsWith(line, "- ") || startsWith(line, "* ")) {
            std::string item(trimSpaces(line.substr(2)));
            switch (section) {
            case Section::interfaces: interfaceLines.push_back(item); break;
            case Section::constraints: doc.constraints.push_back(item); break;
            case Section::files: files.push_back(File::parse(cleanFileItem(item))); break;
            case Section::none: break;
            }
            continue;
        }
        // Interfaces may also be written as plain lines; elsewhere such text is skipped.
        if (!line.empty() && section == Section::interfaces) interfaceLines.emplace_back(line);
    }
    // No heading follows the last task, so it is stored here.
    if (current) finishTask();
    return doc;
}

}  // namespace kestrune
