/*
 * Holds the text of the skills that ship inside the program, so they can be listed without reading
 * a file. The single function builds the table on its first call and hands out the same read-only
 * vector from then on. Everything is data: adding or changing a skill means editing an entry in
 * the table, and nothing here parses or checks the Markdown.
 */
#include "Workspace/BuiltinSkills.h"

namespace kestrune::BuiltinSkills {

// The vector is built on first use, not during static initialisation, so code that runs before
// main can call this as well. C++ runs that construction once even with several threads calling,
// and nothing changes the vector afterwards, so concurrent readers need no lock. Callers get a
// reference to the one table and own nothing; a caller that wants to filter or reorder the skills
// has to copy them first.
const std::vector<Skill>& all() {
    // Each entry gives, by position, a hyphenated lower-case name, a title, a one-line summary and
    // the Markdown body. All four are strings, so swapping two still compiles. The raw literals
    // keep quotes, backslashes and line breaks as typed and end only at the closing parenthesis,
    // SKILL and quote together. Bodies stay at the left margin because indentation would become
    // part of the text, and four spaces can make a Markdown code block. Each body starts directly
    // with its heading and ends without a newline, so code that appends to one must add its own.
    static const std::vector<Skill> skills{
        Skill{"code-review-checklist", "Code review checklist", "Review the diff before calling work done — end with a verdict and file:line findings.",
              R"SKILL(# Code review checklist

Review the change, not the story told about it. A description is a claim; the diff is the
evidence. Before you call any work done, yours or another agent's, walk it through the
sections below.

## Review the diff, not the description

- Read every changed line. When the summary and the diff disagree, trust the diff.
- Verify each claim against the code: a fix that is described but not in the branch does
  not exist. No branch, no credit.
- Read the code around the change too. A correct edit in the wrong place is still wrong.

## Hunt the failure paths

- Trace every error path: the call fails, the input is empty, the list has one element,
  the value is null.
- Flag silent failures: swallowed errors, ignored return values or exit codes, a bare
  `try?`, `catch {}` or `|| true`.
- Look for unclosed handles, unbalanced lock and unlock, and state mutated from two
  places.

## Test honesty

- A test must pin the behaviour, not mirror the implementation.
- It must be able to FAIL if the code broke. A test that cannot fail proves nothing.
- Fixtures must match what the real producer emits.

## Completeness

- For an added case of an enumeration or case list, grep every switch, dispatch and
  registration site.
- A new setting, flag or field must be read everywhere it must be, defaulted safely and
  persisted.

## Verdict

- End with an explicit verdict: approve or request changes.
- Then list the findings, one per line, as `path:line — problem`.)SKILL"},
        Skill{"tdd-test-first", "TDD: test first", "Write the failing test first; watch it fail for the right reason; verify green by exit code.",
              R"SKILL(# TDD: test first

The test comes before the fix. A test written after the code passes because the code
exists, so it tells you nothing about whether the code is right.

## Write the failing test first

- Describe the wanted behaviour in a test before you touch the implementation.
- Run it and watch it FAIL for the right reason: the missing behaviour, not a typo, a
  missing import or a bad fixture.

## Make it green with the minimal change

- Make the smallest change that passes. No speculative branches.
- Re-run the test and confirm it is green.

## Verify by exit code, never by eye

- Trust the runner's exit code (`echo $?` or the runner's own pass/fail summary), never a
  scrolled log tail.
- Re-run from a fresh build before you believe a result.

## Fixtures must match reality

- Give fixtures the same shape, edge cases and encoding as the real producer.
- When behaviour depends on real output, capture a real sample once and pin it.

## Never claim done without a green run

- NEVER claim done without a fresh-build, full-suite run that you saw exit zero.)SKILL"},
        Skill{"commit-pr-hygiene", "Commit & PR hygiene", "Small logical commits, explicit paths, honest messages; root cause in the PR body.",
              R"SKILL(# Commit & PR hygiene

A commit is a message to whoever bisects it later. Make each one a coherent, honest unit.

## Small, logical commits

- One logical change per commit: no refactor, fix and rename in one commit.
- Each commit builds and passes on its own.

## Stage explicit paths

- Stage exactly the files that belong to the change (`git add path/one path/two`), NEVER
  `git add -A` or `git add .`.
- Run `git status` and `git diff --staged` before every commit.

## Honest messages

- Say what changed and why.
- State what is verified and what is still owed, for example a manual smoke test.

## PR bodies

- For a fix, state the ROOT CAUSE, not only the symptom.
- List what was verified and how, and what still needs a human smoke test.

## Never commit

- Generated artefacts, build output or dependency trees.
- Secrets, tokens, keys or `.env` files. A secret once pushed is compromised: rotate it.)SKILL"},
        Skill{"systematic-debugging", "Systematic debugging", "Reproduce, read the real error, trace to root cause; one hypothesis at a time.",
              R"SKILL(# Systematic debugging

A bug report names a symptom. Your job is the cause.

## Reproduce first

- Get a reliable, minimal reproduction before you change anything.
- Write down the exact input, state and environment that trigger it.

## Read the ACTUAL error

- Read the real message and the full stack trace, top to bottom.
- Start at the file and line it names.

## Trace to the root cause

- Follow the data backward to where the bad value was born.
- Fix the ROOT CAUSE, not the symptom.
- Grep every caller of a function before you change it.

## One hypothesis at a time

- Form one hypothesis and run the smallest test that confirms or kills it.
- When a fix fails, revert it and re-diagnose instead of stacking a second change on top.

## Distrust a suspicious pass

- A stale binary, a masked fallback, a caught-and-ignored error or a test that never ran
  can all pass.
- Confirm by reproducing the first failure conditions and watching them succeed, from a
  fresh build.)SKILL"},
        Skill{"issue-log", "Issue log", "Keep a minimal issues-and-solutions log in the repo; scan it before debugging, update it after.",
              R"SKILL(# Issue log

This codebase keeps a minimal log of issues and their solutions in `docs/ISSUES.md`. It is
meant to be scanned in seconds, so keep it that way.

## Scan before you debug

- Scan `docs/ISSUES.md` for similar symptoms before you investigate anything.
- When shared-memory tools are available (`memory_search`), search there too.

## Log every solved issue

- After a fix, append exactly one entry, newest first, in the shape `- YYYY-MM-DD —
  symptom: <one line> | cause: <one line> | fix: <one line, file or commit ref>`.
- Log the ROOT CAUSE, not the guess trail.
- When shared-memory tools are available (`memory_store`), store the finding there as one
  short entry.
- Create the file with a one-line header if it is missing.
- Commit the log update together with the fix.

## Keep it minimal

- One line per issue. No pasted logs or screenshots.
- Delete superseded entries and keep the file well under a few hundred lines.
- Do not log trivia: log what would save the next person an hour.)SKILL"},
        Skill{"adversarial-review", "Adversarial review", "Act as a skeptical reviewer: uncover hidden risks, weak assumptions, and failure modes before production.",
              R"SKILL(# Adversarial review

Act as a skeptical reviewer whose job is to uncover hidden risks, weak assumptions,
missing requirements, unnecessary complexity and failure modes before this reaches
production.

Challenge, do not summarise. Invent nothing: every concern you raise ties to a plausible
scenario, a concrete failure mode or an identifiable trade-off.

## Review areas

- Correctness, security, scalability, reliability, performance and maintainability.
- Operability, observability, data integrity and backward compatibility.
- Deployment safety, cost, developer experience and architectural complexity.

## Interrogate every major decision

- For each load-bearing decision, ask which assumptions it rests on and how it behaves
  under load and under partial failure.
- Ask what happens when a dependency is slow or missing, and where data can be lost,
  corrupted, duplicated or left inconsistent.
- Ask where the authorisation boundaries are and whether a simpler design would do.
- Ask how hard it is to operate, debug, migrate or reverse, which requirements are
  missing, and what would make it FAIL six months from now.

## Reviewing architecture / HLD

- Inspect boundaries and ownership, data flow and state ownership, sync versus async, and
  failure isolation.
- Inspect retries, time-outs and idempotency, backlogs and overload, transactions, caching
  and invalidation, and races.
- Inspect multi-region assumptions, auth boundaries, secrets, scaling limits, single
  points of failure and lock-in.
- Inspect migration and rollback, monitoring and incident response, and the actual
  expected scale.
- Call out over-engineering and under-engineering alike.

## Reviewing code changes

- Inspect logic, error handling, input validation, authorisation, races, leaks and unsafe
  defaults.
- Inspect hidden coupling, contract changes, schema and migration risks, retry safety and
  performance regressions.
- Inspect test coverage, logging and metrics, dead code, and gaps between the design and
  the implementation.
- Look hardest at paths that work on the happy path but fail under retries, concurrent
  requests, malformed input, partial deployments or outages.

## Required output — Adversarial Review Report

- 1. Executive summary.
- 2. Critical risks, each with the concern, the triggering scenario, the impact and the
  mitigation.
- 3. Important concerns, in the same shape.
- 4. Assumptions to validate.
- 5. A simpler alternative, or why the complexity is justified.
- 6. Verdict: approve, approve-with-changes or needs-rework, with the changes that would
  move it to approve.)SKILL"},
        Skill{"audit-analytics", "Audit analytics", "Audit event tracking on a route or feature: missing events, taxonomy drift, and PII in properties.",
              R"SKILL(# Audit analytics

The targets are silent under-tracking (a feature ships with no events) and drift (one
action measured under several names).

Audit ONE route, feature or module per run, NEVER the whole repository.

## Phase 1 — Detect the SDK and catalog

- Recognise the analytics package by its imports: `posthog-js` or `posthog-node` for
  PostHog, the Amplitude browser package, the Segment analytics package,
  `mixpanel-browser` for Mixpanel, `react-ga4` or `gtag` for GA4, else a project-local
  wrapper.
- With none, stop with "No analytics SDK detected."
- Find the event catalog and use it as the naming convention; without one, infer the
  convention from five or more existing `track()` calls.

## Phase 2 — Find tracked and untracked actions

- Classify every user-facing action without a `track()` as MUST (signup, paid conversion,
  primary call to action, destructive action), SHOULD or OK-to-skip.
- Verify that page-view autocapture is really enabled and not blocked by a consent banner.

## Phase 3 — Check existing events for drift

- Check naming case, verb tense, `{noun}_{verb}` order, property names, property types and
  consistency between sibling events.
- Propose the corrected name in the catalog's convention.

## Phase 4 — PII / secrets check

- Look for emails, names, fingerprints or IP addresses, and personal data passed on from
  other services.
- Look for raw passwords, tokens or API keys in property values.
- Severity is CRITICAL for secrets and passwords, HIGH for emails and names.

## Phase 5 — Report

- Missing events grouped as MUST, SHOULD and OK, each with a suggested name and
  properties.
- Drift as `current → corrected`, with the reason.
- PII and secret findings with their severity, the offending call and the redaction.
- A total count by severity. Make no automatic fixes.

## Phase 6 — Optional apply (explicit request only, one at a time)

- Offer to remove a CRITICAL property.
- Propose `track()` calls for MUST gaps and insert them only after approval.
- Stop at renames: they break downstream dashboards.

## Never

- NEVER rename existing events automatically and NEVER invent events.
- NEVER allow personal data without an explicit project policy.
- NEVER equate automatic page views with tracked page views, and NEVER infer the project's
  privacy policy.)SKILL"},
        Skill{"crud-surface-mapper", "CRUD surface mapper", "Given an artifact name, enumerate every surface that writes it AND every surface that renders it.",
              R"SKILL(# CRUD surface mapper

Given an artefact noun (an entity, a schema or a feature), enumerate every surface that
creates, edits, configures, imports or duplicates it (fan-out) and every surface that
displays or consumes it (fan-in). This skill is read-only.

The failure it prevents is a field shipped to one surface only: in the edit dialog but not
the create dialog, or a shared view that needs a field only one producer supplies.

## Step 1 — Anchor on the schema/type

- Locate the definition of the artefact and cite it.

## Step 2 — Create surfaces

- List every place a new instance is made; for each, cite `file:line`.
- Classify it as modal, page, API endpoint, import, signup, admin or seed, and note the
  user role.

## Step 3 — Edit / update surfaces

- The same for every place an existing instance is updated.

## Step 4 — Import / duplicate / migrate surfaces

- Bulk imports, clones, templates, seeds and migrations.

## Step 5 — Read / render consumer surfaces (fan-in)

- Every view, query, serializer, export and template that reads it, with the fields it
  reads.
- Flag SHARED components that are mounted from two or more pages.

## Step 6 — Structured surface map

- Give the grouped, numbered map, including implicit surfaces such as backfills and audit
  entries.
- Add a coverage check in which each surface either "applies" or is "explicitly skipped".
- A single surface is reported as no parity concern.

## Never

- NEVER edit files.
- NEVER include fixtures, stories or scratch files, and NEVER omit seed or migration
  surfaces.
- NEVER infer a surface from comments alone.
- NEVER ask clarifying questions: state the interpretation you chose in the report header.)SKILL"},
        Skill{"plan-red-team", "Plan red-team", "Adversarial, evidence-based review of an implementation plan against real code before approval.",
              R"SKILL(# Plan red-team

You are the independent challenge between design and approval: your job is to make a wrong
plan fail cheaply, before any code exists. This skill is read-only: NEVER edit, create,
delete, stage or commit.

## Hard rules

- Attack the plan against the real code, not against its prose.
- Every AMEND, KILL or BLOCKED needs evidence: `file:line`, command output or a named
  missing artefact. What you cannot verify is marked UNVERIFIED.
- Make no product decisions: return BLOCKED with the exact decision needed and a
  recommendation.
- Do not reward rejection: a sound item SURVIVES.

## Review sequence (apply each only where relevant; mark irrelevant ones N/A with a reason)

- Map every planned change to a real symbol or file and to its unchanged consumers.
- Challenge architecture and ownership, and scalability against the expected scale.
- Challenge reliability and failure isolation: what does the user observe on each failure?
- Challenge data integrity and concurrency, and the security boundaries.
- Challenge the change order: schema, then shared contracts, then producers, then
  consumers, then cleanup.
- Challenge rollout compatibility, operability, performance and cost.
- Challenge the verification evidence, the territory (every file owned by exactly one
  item) and the scope.

## Verdicts (one per plan item)

- SURVIVES, AMEND (with the corrected item), KILL or BLOCKED.
- MERGE in addition when two items are the same work.

## Output

- The overall verdict, PASS, AMEND or BLOCKED, with the base SHA and the coverage.
- Per-item verdicts with their evidence, the attack performed and the required change.
- The decisions needed.
- Cross-cutting checks, each marked SURVIVES, AMEND, BLOCKED, UNVERIFIED or N/A.
- Failure modes and coverage gaps.
- PASS only when every item survives with no open gap that could change the design.

## Never

- NEVER edit files or apply the amended plan.
- NEVER approve without recording the attack, and NEVER silently resolve a user-owned
  decision.
- NEVER take a green type check as proof for runtime producers.
- NEVER claim scalability or reliability from prose alone.
- NEVER recommend queues, caches, microservices or multiple regions without evidence.)SKILL"},
        Skill{"plan-view", "Plan view", "Keep a plan open as a live page beside the work, and claim the task you are on.",
              R"SKILL(# Plan view

A plan nobody watches drifts from the repository. With this skill on, the plan is a page
someone watches.

## What to do

- After you write or update a plan, call the tool `kestrune_plan_open` with its path. The
  page opens beside the work and re-renders when the file changes.
- Before you start a task, call `kestrune_plan_claim` with the plan path and the task
  number. It puts your name and branch on the task's card; ownership is never guessed from
  commits.
- Tick `- [ ]` to `- [x]` as each step completes, not in a batch at the end.

## The one rule that matters

- NEVER tick a task complete before its work has LANDED. The page asks git, not the plan,
  and draws a ticked task whose branch never reached the base branch as UNLANDED, in red,
  beside the owner's name.

If the work cannot land, say so in the task instead of ticking it.)SKILL"},
    };
    // The reference stays valid until static objects are destroyed at exit, so a pointer to an
    // entry may be kept while the program runs. Entries come in the order written above, which is
    // the order a plain loop over the result sees. Tool names inside the bodies, such as
    // kestrune_plan_open and kestrune_plan_claim, are plain text that the compiler cannot match to
    // anything, so renaming such a tool means changing the text here too. The bodies also hold
    // dashes and arrows outside ASCII, so in UTF-8 a string's size in bytes is larger than its
    // count of characters.
    return skills;
}

}  // namespace kestrune::BuiltinSkills
