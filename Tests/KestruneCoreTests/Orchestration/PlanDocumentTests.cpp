/*
 * Checks how PlanDocument turns a Markdown plan into a title, goal, constraints and tasks, and how
 * PlanClaims records which pane holds which task. The first test feeds one text full of near
 * misses and then checks every part of the result; the others take headings, file entries and
 * claims one at a time.
 */
#include <gtest/gtest.h>

#include "Orchestration/PlanClaims.h"
#include "Orchestration/PlanDocument.h"

using namespace kestrune;
using File = PlanDocument::File;
using Step = PlanDocument::Step;

TEST(PlanDocument, ParsesAWholePlan) {
    // The first title wins but the last well-formed goal does. Files listed before any task go to
    // the first task, while a step there is dropped.
    const char* text = R"(Intro without a title
**Files:**
- Create: `src/early.c`
# Parser plan
#  Second title
**Goal:**
**Goal:** first goal
Goal: the real goal
**Goal**: not a goal
**Architecture:* one pass
- [ ] stray step

## Global Constraints
- no network
* keep it small
## Notes
- ignored item

### Task 5: Write the parser
**Files:**
- Create: `src/parser.c`
- Modify: src/main.c (wire it in)
plain text in files
- run()
**Interfaces:**
parse(text) -> tree
- emit(tree)
- [ ] **Step 1: Write the failing test**
## Constraints again
- [x] Run the suite
```sh
make test
  ./run --all
```
```
   
```
### Task 5: Duplicate number
- [X] Step 2:
- [ ]
*  [ ] not a step
### Cleanup
### TASK +7: Shout
```
### Task 9: hidden in an open fence
)";
    auto doc = PlanDocument::parse(text);
    EXPECT_EQ(doc.title, "Parser plan");
    EXPECT_EQ(doc.goal, "the real goal");
    EXPECT_EQ(doc.architecture, "one pass");
    EXPECT_EQ(doc.constraints, (std::vector<std::string>{"no network", "keep it small"}));
    ASSERT_EQ(doc.tasks.size(), 4u);

    const auto& first = doc.tasks[0];
    EXPECT_EQ(first.number, 5);
    EXPECT_EQ(first.title, "Write the parser");
    EXPECT_EQ(first.files, (std::vector<File>{{"src/early.c", std::nullopt}, {"src/parser.c", std::nullopt},
                                              {"src/main.c", "wire it in"}, {"run()", std::nullopt}}));
    // Bullets are stripped and the lines joined, so plain and listed entries read alike.
    EXPECT_EQ(first.interfaces, "parse(text) -> tree\nemit(tree)");
    // The bold marks and the "Step 1:" prefix are removed; in the next task "Step 2:" has no text
    // after it and stays whole.
    EXPECT_EQ(first.steps, (std::vector<Step>{{"Write the failing test", false}, {"Run the suite", true}}));
    // Inner indentation is kept, and the fence holding only blanks yields no command.
    EXPECT_EQ(first.commands, (std::vector<std::string>{"make test\n  ./run --all"}));

    const auto& second = doc.tasks[1];
    EXPECT_EQ(second.number, 5);
    EXPECT_EQ(second.steps, (std::vector<Step>{{"Step 2:", true}, {"", false}}));
    EXPECT_FALSE(second.interfaces.has_value());
    EXPECT_EQ(second.doneCount(), 1);
    EXPECT_FALSE(second.isComplete());

    // A heading without a number takes its position, here the third task.
    EXPECT_EQ(doc.tasks[2].number, 3);
    EXPECT_EQ(doc.tasks[2].title, "Cleanup");
    EXPECT_FALSE(doc.tasks[2].isComplete()) << "no steps is never complete";
    EXPECT_EQ(doc.tasks[3].number, 7);
    EXPECT_EQ(doc.tasks[3].title, "Shout");
    // Two steps each in the first two tasks, one of each pair done. Task 9 lies in a fence that is
    // never closed, so it is no task.
    EXPECT_EQ(doc.totalSteps(), 4);
    EXPECT_EQ(doc.doneSteps(), 2);
}

TEST(PlanDocument, HeadingsFilesAndEmptyInput) {
    EXPECT_EQ(PlanDocument::parse(""), PlanDocument{});
    EXPECT_EQ(PlanDocument::parse("## Only a section\n").title, "");
    struct Heading {
        const char* text;
        int64_t number;
        const char* title;
    };
    // A colon after "Task" ends the prefix even when no number can be read, and the position is
    // used. With a dash there is no prefix, so the whole heading becomes the title.
    for (auto h : std::vector<Heading>{{"Task 3: Write the parser", 3, "Write the parser"},
                                       {"Task three: Write the parser", 1, "Write the parser"},
                                       {"Task : Write the parser", 1, "Write the parser"},
                                       {"Task 3 - Write the parser", 1, "Task 3 - Write the parser"}}) {
        // Mixes a CRLF and a missing final newline, neither of which may spoil a step.
        auto doc = PlanDocument::parse(std::string("### ") + h.text + "\n- [x] a\r\n- [x] b");
        ASSERT_EQ(doc.tasks.size(), 1u) << h.text;
        EXPECT_EQ(doc.tasks[0].number, h.number) << h.text;
        EXPECT_EQ(doc.tasks[0].title, h.title) << h.text;
        EXPECT_TRUE(doc.tasks[0].isComplete());
    }
    // Only the last pair of parentheses is the note, and an empty pair is part of the path.
    EXPECT_EQ(File::parse("docs/guide (old) (moved)"), (File{"docs/guide (old)", "moved"}));
    EXPECT_EQ(File::parse("a ()"), (File{"a ()", std::nullopt}));
}

TEST(PlanClaims, ClaimReplaceAndRelease) {
    PlanClaims claims;
    auto t = dates::fromUnixSeconds(1700000000);
    EXPECT_TRUE(claims.claims("P").empty());
    claims.claim("P", 2, "A", "alpha", "feat/a", t);
    // A second claim on the same plan and task replaces the first, so task 2 now belongs to B.
    claims.claim("P", 2, "B", "beta", "feat/b", t + std::chrono::seconds(1));
    claims.claim("P", 1, "A", std::nullopt, std::nullopt, t);
    claims.claim("P", 3, "A", std::nullopt, std::nullopt, t);
    claims.claim("Q", 2, "A", std::nullopt, std::nullopt, t);
    auto p = claims.claims("P");
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p.at(2), (PlanClaims::Claim{2, "B", "beta", "feat/b", t + std::chrono::seconds(1)}));
    EXPECT_FALSE(p.at(1).paneName.has_value());
    // Releasing A clears its claims in every plan; in P only B's claim on task 2 is left.
    claims.release("A");
    EXPECT_EQ(claims.claims("P").size(), 1u);
    EXPECT_TRUE(claims.claims("Q").empty());
    claims.removeAll();
    EXPECT_TRUE(claims.claims("P").empty());
}
