/*
 * Asks git whether a task's branch has landed, and turns a plan into one HTML page. The landing
 * functions reach git only through the Runner they are given. html sorts the tasks by progress,
 * then joins css, summarySentence and one card per task, whose class and sentence come from the
 * same task and optional state. It runs no git itself and shows the landing already stored in the
 * states map. Text is escaped once, where it first enters the HTML, so later steps pass it on
 * unchanged.
 */
#include "Orchestration/PlanRenderer.h"
#include "Support/Paths.h"

#include <charconv>

#include "Support/Subprocess.h"
#include "Support/Unicode.h"
#include "Workflow/WorkflowGateProcess.h"

namespace kestrune {

namespace PlanLanding {

// The -C option makes git work in repoPath whatever the current directory of this process is.
// Output that is not valid UTF-8 counts as a failure, just like a run that did not succeed.
std::optional<std::string> git(const std::vector<std::string>& args, const std::string& repoPath) {
    SubprocessOptions o;
    o.executable = paths::git();
    o.arguments = {"-C", repoPath};
    o.arguments.insert(o.arguments.end(), args.begin(), args.end());
    o.timeout = std::chrono::seconds(30);
    auto r = runSubprocess(o);
    if (!r || !r->succeeded() || !unicode::isValidUTF8(r->standardOutput)) return std::nullopt;
    return r->standardOutput;
}

// A repository with both branches is measured against main. With neither, main is still returned;
// the later rev-list then fails and resolve answers unknown.
std::string defaultBase(const std::string& repoPath, const Runner& run) {
    for (const char* candidate : {"main", "master"})
        if (run({"rev-parse", "--verify", "--end-of-options", candidate}, repoPath)) return candidate;
    return "main";
}

// Merged means base already holds every commit of the branch, unlanded that some are still ahead.
// For a branch 3 commits ahead of main and no base given, the calls are rev-parse for the branch,
// rev-parse for main, then rev-list printing 3, which gives unlanded(3).
PlanTaskState::Landing resolve(const std::string& branchIn, const std::string& repoPath,
                               const std::optional<std::string>& baseIn, const Runner& run) {
    using Landing = PlanTaskState::Landing;
    std::string branch = unicode::trimmed(branchIn);
    if (branch.empty()) return Landing::unknown();
    // Names come from agents: never let one pass as an option or an odd revision expression.
    if (!WorkflowGateProcess::isAcceptableRevision(branch)) return Landing::unknown();
    // This has to come before the count: rev-list fails for a missing branch too, and that failure
    // would come out as unknown instead of gone.
    if (!run({"rev-parse", "--verify", "--end-of-options", branch}, repoPath)) return Landing::gone();
    std::string base = baseIn ? *baseIn : defaultBase(repoPath, run);
    // A base handed in by the caller gets the same check as the branch, because both are joined
    // into one revision argument below.
    if (!WorkflowGateProcess::isAcceptableRevision(base)) return Landing::unknown();
    // Counts commits reachable from the branch but not from base. Commits that only base has do
    // not matter, so a branch that is merely behind gives 0.
    auto out = run({"rev-list", "--count", "--end-of-options", base + ".." + branch}, repoPath);
    if (!out) return Landing::unknown();
    std::string text = unicode::trimmed(*out);
    // from_chars accepts a minus sign but no plus sign, so a leading plus has to go first.
    if (!text.empty() && text[0] == '+') text.erase(0, 1);
    int64_t n = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // The whole text must be a number: 12 passes, while 12x stops before the end and is unknown. A
    // negative count parses, but matches neither test below and ends as unknown too.
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) return Landing::unknown();
    if (n == 0) return Landing::merged();
    if (n >= 1) return Landing::unlanded(n);
    return Landing::unknown();
}

}  // namespace PlanLanding

namespace PlanRenderer {

namespace {

using Case = PlanTaskState::Landing::Case;

// Each delimiter found adds a piece, empty ones included, so the result has at least one. The
// delimiter must not be empty: find would match at start forever and the loop would not end.
std::vector<std::string> splitAt(const std::string& text, const std::string& delimiter) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        size_t at = text.find(delimiter, start);
        if (at == std::string::npos) break;
        pieces.push_back(text.substr(start, at - start));
        start = at + delimiter.size();
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

// Pieces at odd positions lie between two delimiters and get wrapped. Fewer than three pieces
// means there is no pair, and the text comes back as it was.
std::string spans(const std::string& text, const std::string& delimiter, const char* open, const char* close) {
    auto pieces = splitAt(text, delimiter);
    if (pieces.size() < 3) return text;
    std::string out = pieces[0];
    size_t i = 1;
    for (; i + 1 < pieces.size(); i += 2) out += open + pieces[i] + close + pieces[i + 1];
    // An odd number of delimiters leaves one piece over. For a**b**c**d the loop stops at i = 3
    // with d unwritten; the delimiter is put back before it, so the unpaired asterisks stay
    // visible.
    if (i < pieces.size()) out += delimiter + pieces[i];
    return out;
}

// These names must match the .task rules in css. A complete task with no state, or with an unknown
// or merged landing, counts as done, and gone shares the unlanded look. The landing is ignored
// until every step is ticked.
std::string statusClass(const PlanDocument::Task& task, const std::optional<PlanTaskState>& state) {
    if (task.isComplete()) {
        if (state && (state->landing.kind == Case::unlanded || state->landing.kind == Case::gone)) return "unlanded";
        return "done";
    }
    return task.doneCount() == 0 ? "todo" : "flight";
}

// list and statusSentence return finished HTML, so their results go in as they are; escaping them
// again would show the tags as text.
std::string card(const PlanDocument::Task& task, const std::optional<PlanTaskState>& state) {
    std::string steps;
    for (const auto& s : task.steps)
        steps += std::string(s.done ? "<li class=\"on\">" : "<li class=\"off\">") + inlineHTML(s.text) + "</li>";
    std::string filesLine;
    // Without this test list would answer "nothing" and the card would claim to touch nothing.
    if (!task.files.empty()) {
        std::vector<std::string> items;
        for (const auto& f : task.files) {
            std::string item = "<code>" + escaped(f.path) + "</code>";
            if (f.note) item += " <span class=\"note\">(" + escaped(*f.note) + ")</span>";
            items.push_back(item);
        }
        filesLine = "<p class=\"files\">Touches " + list(items) + ".</p>";
    }
    std::string commands;
    for (const auto& c : task.commands) commands += "<pre>" + escaped(c) + "</pre>";
    return "<article class=\"task " + statusClass(task, state) + "\">\n  <h3>" + std::to_string(task.number) + ". " +
           inlineHTML(task.title) + "</h3>\n  <p class=\"say\">" + statusSentence(task, state) +
           "</p>\n  <ul class=\"steps\">" + steps + "</ul>\n  " + filesLine + commands + "\n</article>";
}

}  // namespace

// One pass over the input, so the ampersand of an entity just written is not escaped again. Both
// quote characters are covered, which makes the result fit for attribute values as well as text.
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// Escaping comes first, because afterwards it would turn the inserted tags into visible text. It
// leaves asterisks and backticks alone, so both delimiters can still be found.
std::string inlineHTML(const std::string& text) {
    return spans(spans(escaped(text), "**", "<strong>", "</strong>"), "`", "<code>", "</code>");
}

// Three items come out as "a, b and c", two as "a and b". The loop stops before the last item,
// which follows the "and".
std::string list(const std::vector<std::string>& items) {
    if (items.empty()) return "nothing";
    if (items.size() == 1) return items[0];
    std::string out;
    for (size_t i = 0; i + 1 < items.size(); ++i) out += (i ? ", " : "") + items[i];
    return out + " and " + items.back();
}

// Owner and branch are escaped here, so the result is HTML. A complete task is described by its
// landing, an incomplete one by its owner and step count, whatever its landing says.
std::string statusSentence(const PlanDocument::Task& task, const std::optional<PlanTaskState>& state) {
    std::optional<std::string> owner;
    if (state && state->owner) owner = escaped(*state->owner);
    std::string branch = state && state->branch ? "<code>" + escaped(*state->branch) + "</code>" : "";
    const int64_t done = task.doneCount(), count = static_cast<int64_t>(task.steps.size());
    if (task.isComplete()) {
        // A missing state reads as unknown, so the unlanded case below can use state->landing
        // without a test.
        Case landing = state ? state->landing.kind : Case::unknown;
        switch (landing) {
        case Case::unknown:
            if (!owner) return "Ticked complete. Nobody claimed it, so there is no branch to check.";
            return "Finished by " + *owner + ". Nobody recorded a branch, so this is unverified.";
        case Case::merged: return "Finished and merged" + (owner ? " by " + *owner : std::string()) + ".";
        case Case::gone:
            return "Ticked complete, but " + (owner ? *owner + "&#39;s branch" : std::string("The branch")) + " " + branch +
                   " no longer exists and was never merged.";
        case Case::unlanded: {
            int64_t n = state->landing.ahead;
            return "Ticked complete, but " + (owner ? *owner + "&#39;s branch" : std::string("its branch")) + " " + branch +
                   " has " + (n == 1 ? std::string("1 commit") : std::to_string(n) + " commits") + " that never landed.";
        }
        }
    }
    // This also covers a task without steps, since isComplete needs at least one. An owner takes
    // precedence over both other sentences.
    if (done == 0) {
        if (owner) return *owner + " claimed this but has not started.";
        return count == 0 ? "No steps written yet." : "Not started.";
    }
    if (owner) return *owner + " is on this: " + std::to_string(done) + " of " + std::to_string(count) + " steps done.";
    return "In progress, " + std::to_string(done) + " of " + std::to_string(count) +
           " steps done, but nobody has claimed it.";
}

// Counts of zero are left out: 2, 0 and 1 end the sentence with "2 finished and 1 not started". A
// plan with tasks needs at least one positive count, or list would answer "nothing"; html ensures
// this by its grouping.
std::string summarySentence(const PlanDocument& document, int64_t pct, int64_t done, int64_t inFlight, int64_t left) {
    if (document.tasks.empty()) return "No tasks in this plan yet.";
    std::vector<std::string> parts;
    if (done > 0) parts.push_back("<b class=\"good\">" + std::to_string(done) + " finished</b>");
    if (inFlight > 0) parts.push_back("<b class=\"warn\">" + std::to_string(inFlight) + " in progress</b>");
    if (left > 0) parts.push_back("<b class=\"muted\">" + std::to_string(left) + " not started</b>");
    size_t tasks = document.tasks.size();
    return std::to_string(pct) + "% of the way through. " + std::to_string(document.doneSteps()) + " of " +
           std::to_string(document.totalSteps()) + " steps ticked across " +
           (tasks == 1 ? std::string("1 task") : std::to_string(tasks) + " tasks") + ": " + list(parts) + ".";
}

// Theme values are pasted into the declarations as they are, so each has to be a complete CSS
// colour.
std::string css(const Theme& t) {
    const std::string nl = "\n  ";
    std::string s;
    auto rule = [&](const std::string& selector, const std::string& declarations, bool newline = true) {
        s += selector + "{" + declarations + "}" + (newline ? "\n" : "");
    };
    rule("*", "box-sizing:border-box");
    rule("body", "margin:0;background:" + t.bg + ";color:" + t.text + ";" + nl +
                     "font:16px/1.55 -apple-system,BlinkMacSystemFont,\"Inter\",system-ui,sans-serif");
    rule("main", "max-width:900px;margin:0 auto;padding:40px 24px 80px");
    rule("h1", "font-size:30px;margin:0 0 8px;letter-spacing:-.4px");
    rule("h2", "font-size:13px;text-transform:uppercase;letter-spacing:1.4px;color:" + t.muted + ";margin:0 0 10px");
    rule("h3", "font-size:17px;margin:0");
    rule(".goal", "color:" + t.muted + ";margin:0 0 20px");
    rule(".bar", "height:8px;background:" + t.surface + ";border-radius:99px;overflow:hidden");
    rule(".bar span", "display:block;height:100%;background:" + t.accent);
    rule(".counts", "color:" + t.muted + ";font-size:14px;margin:10px 0 28px");
    rule(".good", "color:" + t.good, false);
    rule(".warn", "color:" + t.warn, false);
    rule(".muted", "color:" + t.muted);
    rule(".constraints", "background:" + t.surface + ";border:1px solid " + t.hairline + ";" + nl +
                             "border-radius:12px;padding:16px 20px;margin-bottom:28px");
    rule(".constraints ul", "margin:0;padding-left:18px;color:" + t.muted + ";font-size:14px");
    rule(".task", "background:" + t.surface + ";border:1px solid " + t.hairline + ";border-left-width:4px;" + nl +
                      "border-radius:12px;padding:18px 20px;margin-bottom:14px");
    rule(".task.done", "border-left-color:" + t.good);
    rule(".task.flight", "border-left-color:" + t.warn);
    rule(".task.todo", "border-left-color:" + t.hairline);
    // Appends two hex digits of alpha to the colour: 14 is 20 of 255, about 8 percent opacity.
    // This needs bad to be written as # and six hex digits.
    rule(".task.unlanded", "border-left-color:" + t.bad + ";background:" + t.bad + "14");
    rule(".note", "color:" + t.muted);
    rule(".say", "margin:8px 0 0;font-size:15px;color:" + t.text);
    rule(".task.unlanded .say", "color:" + t.bad);
    rule(".task.todo .say", "color:" + t.muted);
    rule("code", "background:" + t.bg + ";border:1px solid " + t.hairline + ";border-radius:5px;" + nl +
                     "padding:1px 5px;font-size:.88em");
    rule(".steps", "margin:12px 0 0;padding-left:20px");
    rule(".steps li", "color:" + t.muted);
    rule(".steps li.on", "color:" + t.text);
    // A CSS escape for the check mark. The first space ends the escape and is swallowed, so only
    // the second one is displayed.
    rule(".steps li.on::marker", "content:\"\\2713  \"");
    rule(".files", "margin:10px 0 0;font-size:13px;color:" + t.muted);
    rule("pre", "background:" + t.bg + ";border:1px solid " + t.hairline + ";border-radius:8px;" + nl +
                    "padding:12px;overflow-x:auto;font-size:13px;margin:12px 0 0",
         false);
    return s;
}

std::string html(const PlanDocument& document, const std::map<int64_t, PlanTaskState>& states, const Theme& theme) {
    int64_t finished = 0, inFlight = 0, left = 0;
    // Each task lands in exactly one group. One without steps is neither complete nor begun and
    // counts as not started.
    for (const auto& t : document.tasks) {
        if (t.isComplete()) ++finished;
        else if (t.doneCount() > 0) ++inFlight;
        else ++left;
    }
    int64_t total = document.totalSteps();
    // The test avoids dividing by zero for a plan without steps. The cast cuts off the fraction: 2
    // of 3 steps give 66, and 199 of 200 give 99, not 100.
    int64_t pct = total == 0 ? 0 : static_cast<int64_t>(static_cast<double>(document.doneSteps()) * 100.0 / static_cast<double>(total));

    std::string page = "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n<meta name=\"viewport\" "
                       "content=\"width=device-width, initial-scale=1\">\n<title>" +
                       escaped(document.title) + "</title>\n<style>" + css(theme) + "</style>\n</head><body><main>";
    page += "<header>\n  <h1>" + escaped(document.title) + "</h1>\n  ";
    if (document.goal) page += "<p class=\"goal\">" + inlineHTML(*document.goal) + "</p>";
    page += "\n  <div class=\"bar\"><span style=\"width:" + std::to_string(pct) + "%\"></span></div>\n  <p class=\"counts\">" +
            summarySentence(document, pct, finished, inFlight, left) + "</p>\n</header>";
    if (!document.constraints.empty()) {
        page += "<section class=\"constraints\"><h2>Constraints</h2><ul>";
        for (const auto& c : document.constraints) page += "<li>" + inlineHTML(c) + "</li>";
        page += "</ul></section>";
    }
    for (const auto& task : document.tasks) {
        // States are matched by task number, so tasks with the same number share one state. A task
        // without an entry is drawn from its steps alone.
        auto it = states.find(task.number);
        page += card(task, it == states.end() ? std::nullopt : std::optional<PlanTaskState>(it->second));
    }
    page += "</main></body></html>";
    return page;
}

}  // namespace PlanRenderer

}  // namespace kestrune
