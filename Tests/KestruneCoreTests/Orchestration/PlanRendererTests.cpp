/*
 * Pins down the exact text PlanRenderer produces and the branch states PlanLanding reports. The
 * rendering tests build plans and worker states in memory and compare sentences, page fragments
 * and style sheet fragments literally, so even a changed space or newline inside a checked
 * fragment fails them. The last test builds a small git repository on disk, resolves several
 * branch names against it, then swaps git for a stub to give a malformed count. Landing joins the
 * two halves: resolve yields the kind of value that statusSentence puts into words.
 */
#include <gtest/gtest.h>

#include "Orchestration/PlanRenderer.h"
#include "Support/Subprocess.h"
#include "TestSupport.h"

using namespace kestrune;
using Landing = PlanTaskState::Landing;

namespace {

// Nine different colours, so the style sheet checks can tell which field ended up in which rule.
// The last has six digits because the unlanded rule appends two alpha digits to it, giving
// #ff000014.
PlanRenderer::Theme theme() { return {"#000", "#111", "#222", "#eee", "#999", "#0af", "#0f0", "#fa0", "#ff0000"}; }

PlanDocument::Task task(int64_t number, std::vector<bool> steps) {
    PlanDocument::Task t;
    t.number = number;
    t.title = "T" + std::to_string(number);
    for (bool done : steps) t.steps.push_back({"s", done});
    return t;
}

// The identity is passed with -c so that commits work on a machine with no git user configured.
// ASSERT_TRUE needs a function returning void, and a failure leaves this helper only, not the
// calling test.
void git(const std::filesystem::path& repo, std::vector<std::string> args) {
    SubprocessOptions o;
    o.executable = "/usr/bin/git";
    o.arguments = {"-C", repo.string(), "-c", "user.name=T", "-c", "user.email=t@example.invalid"};
    o.arguments.insert(o.arguments.end(), args.begin(), args.end());
    auto r = runSubprocess(o);
    ASSERT_TRUE(r && r->succeeded()) << (r ? r->standardError : r.error().message);
}

}  // namespace

TEST(PlanRenderer, StatusSentencesAndClasses) {
    auto complete = task(1, {true, true});
    PlanTaskState worker{"worker-2", "feat/x", std::nullopt, Landing::unlanded(3)};
    struct Case {
        PlanDocument::Task task;
        std::optional<PlanTaskState> state;
        std::string sentence;
    };
    auto with = [&](Landing l) {
        auto s = worker;
        s.landing = l;
        return s;
    };
    // Ticked steps alone do not make a task finished: with the same two ticked steps, the sentence
    // changes with the landing value, and with whether a worker or a branch is recorded at all.
    // The rows also cover singular and plural commits and the escaping of apostrophes in worker
    // names.
    std::vector<Case> cases = {
        {complete, worker, "Ticked complete, but worker-2&#39;s branch <code>feat/x</code> has 3 commits that never landed."},
        {complete, with(Landing::unlanded(1)), "Ticked complete, but worker-2&#39;s branch <code>feat/x</code> has 1 commit that never landed."},
        {complete, with(Landing::merged()), "Finished and merged by worker-2."},
        {complete, with(Landing::gone()), "Ticked complete, but worker-2&#39;s branch <code>feat/x</code> no longer exists and was never merged."},
        {complete, std::nullopt, "Ticked complete. Nobody claimed it, so there is no branch to check."},
        {complete, PlanTaskState{"o'neil", std::nullopt, std::nullopt, Landing::unknown()},
         "Finished by o&#39;neil. Nobody recorded a branch, so this is unverified."},
        {task(2, {true, true, false, false, false}), std::nullopt, "In progress, 2 of 5 steps done, but nobody has claimed it."},
        {task(2, {true, false}), worker, "worker-2 is on this: 1 of 2 steps done."},
        {task(3, {false}), worker, "worker-2 claimed this but has not started."},
        {task(3, {false}), std::nullopt, "Not started."},
        {task(4, {}), std::nullopt, "No steps written yet."},
    };
    for (const auto& c : cases) EXPECT_EQ(PlanRenderer::statusSentence(c.task, c.state), c.sentence);

    // The last ** has no partner and stays as typed, while the angle brackets inside the code span
    // are escaped.
    EXPECT_EQ(PlanRenderer::inlineHTML("a **b** `c<d>` ** e"), "a <strong>b</strong> <code>c&lt;d&gt;</code> ** e");
    // Backticks do not shield their content from the bold rule.
    EXPECT_EQ(PlanRenderer::inlineHTML("`**x**`"), "<code><strong>x</strong></code>");
    EXPECT_EQ(PlanRenderer::list({}), "nothing");
    EXPECT_EQ(PlanRenderer::list({"a", "b", "c"}), "a, b and c");
}

TEST(PlanRenderer, WholePage) {
    PlanDocument empty;
    empty.title = "A & <B>";
    auto page = PlanRenderer::html(empty, {}, theme());
    // Comparing rfind from position 0 with 0 is a prefix check, so nothing may precede the
    // doctype.
    EXPECT_EQ(page.rfind("<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n<meta name=\"viewport\" "
                         "content=\"width=device-width, initial-scale=1\">\n<title>A &amp; &lt;B&gt;</title>\n<style>*{",
                         0),
              0u);
    // The empty goal leaves a line holding only its indentation. With no steps to divide by, the
    // bar is 0% and a fixed sentence replaces the counts.
    EXPECT_NE(page.find("</style>\n</head><body><main><header>\n  <h1>A &amp; &lt;B&gt;</h1>\n  \n  <div class=\"bar\"><span "
                        "style=\"width:0%\"></span></div>\n  <p class=\"counts\">No tasks in this plan yet.</p>\n</header>"
                        "</main></body></html>"),
              std::string::npos);

    PlanDocument doc;
    doc.title = "Plan";
    doc.goal = "ship **it**";
    doc.constraints = {"no `net`"};
    auto first = task(1, {true, true});
    first.files = {{"src/a.c", std::nullopt}, {"b.c", "new"}};
    first.commands = {"make <all>"};
    doc.tasks = {first, task(2, {true, false, false}), task(3, {false, false, false, false, false})};
    // Progress is counted over steps, not tasks: 2 + 1 + 0 ticked out of 2 + 3 + 5 gives 3 of 10,
    // or 30%. The state for number 9 matches no task and must not disturb the page.
    page = PlanRenderer::html(doc, {{1, PlanTaskState{"w", "feat/x", std::nullopt, Landing::merged()}}, {9, {}}}, theme());
    EXPECT_NE(page.find("<p class=\"goal\">ship <strong>it</strong></p>"), std::string::npos);
    EXPECT_NE(page.find("width:30%"), std::string::npos);
    EXPECT_NE(page.find("<p class=\"counts\">30% of the way through. 3 of 10 steps ticked across 3 tasks: <b class=\"good\">1 "
                        "finished</b>, <b class=\"warn\">1 in progress</b> and <b class=\"muted\">1 not started</b>.</p>"),
              std::string::npos);
    EXPECT_NE(page.find("<section class=\"constraints\"><h2>Constraints</h2><ul><li>no <code>net</code></li></ul></section>"),
              std::string::npos);
    EXPECT_NE(page.find("<article class=\"task done\">\n  <h3>1. T1</h3>\n  <p class=\"say\">Finished and merged by w.</p>\n"
                        "  <ul class=\"steps\"><li class=\"on\">s</li><li class=\"on\">s</li></ul>\n  <p class=\"files\">Touches "
                        "<code>src/a.c</code> and <code>b.c</code> <span class=\"note\">(new)</span>.</p><pre>make &lt;all&gt;"
                        "</pre>\n</article><article class=\"task flight\">"),
              std::string::npos);
    // The expected tail is 32 characters long, so it must be resized together with the literal.
    EXPECT_EQ(page.substr(page.size() - 32), "\n</article></main></body></html>");

    auto sheet = PlanRenderer::css(theme());
    EXPECT_NE(sheet.find(".good{color:#0f0}.warn{color:#fa0}.muted{color:#999}\n.constraints{"), std::string::npos);
    EXPECT_NE(sheet.find("body{margin:0;background:#000;color:#eee;\n  font:16px/1.55"), std::string::npos);
    EXPECT_NE(sheet.find(".task.unlanded{border-left-color:#ff0000;background:#ff000014}"), std::string::npos);
    // In CSS the first space after a hex escape only ends the escape, so two are needed for one to
    // show after the tick.
    EXPECT_NE(sheet.find(".steps li.on::marker{content:\"\\2713  \"}\n"), std::string::npos);
    EXPECT_EQ(sheet.substr(sheet.size() - 31), "font-size:13px;margin:12px 0 0}");
}

TEST(PlanLanding, ResolvesBranchesWithRealGit) {
    auto repo = kestrune::testing::makeTempDir("plan");
    // Naming the branch here keeps the test independent of the machine's default branch setting.
    git(repo, {"init", "-q", "-b", "master"});
    kestrune::testing::writeFile(repo / "a", "1");
    git(repo, {"add", "a"});
    git(repo, {"commit", "-qm", "base"});
    // This branch stays at the base commit, so it has nothing master lacks and resolves as merged.
    // The feature branch goes on to gain two commits, hence unlanded(2).
    git(repo, {"branch", "merged-one"});
    git(repo, {"checkout", "-qb", "feature"});
    kestrune::testing::writeFile(repo / "b", "2");
    git(repo, {"add", "b"});
    git(repo, {"commit", "-qm", "one"});
    kestrune::testing::writeFile(repo / "c", "3");
    git(repo, {"add", "c"});
    git(repo, {"commit", "-qm", "two"});

    EXPECT_EQ(PlanLanding::defaultBase(repo.string()), "master");
    EXPECT_EQ(PlanLanding::resolve("feature", repo.string()), Landing::unlanded(2));
    EXPECT_EQ(PlanLanding::resolve("merged-one", repo.string()), Landing::merged());
    EXPECT_EQ(PlanLanding::resolve("deleted", repo.string()), Landing::gone());
    EXPECT_EQ(PlanLanding::resolve("  ", repo.string()), Landing::unknown());
    // Git could read a name with a leading dash as an option. The expected answer is unknown, as
    // for a blank name, rather than gone.
    EXPECT_EQ(PlanLanding::resolve("--output=/tmp/x", repo.string()), Landing::unknown());
    // A base that does not exist leaves nothing to compare with, so the answer is unknown even
    // though the branch exists.
    EXPECT_EQ(PlanLanding::resolve("feature", repo.string(), std::string("nope")), Landing::unknown());
    EXPECT_EQ(PlanLanding::resolve("feature", kestrune::testing::makeTempDir("bare").string()), Landing::gone());

    int calls = 0;
    auto table = [&](const std::vector<std::string>& args, const std::string&) -> std::optional<std::string> {
        // The stub lets every command succeed but answers rev-list with text that is no count.
        // That must give unknown and not pass for zero commits, which would read as merged.
        ++calls;
        if (args[0] == "rev-list") return std::string("not a number\n");
        return std::string("abc\n");
    };
    EXPECT_EQ(PlanLanding::resolve("x", "/r", std::string("main"), table), Landing::unknown());
    EXPECT_EQ(calls, 2);
}
