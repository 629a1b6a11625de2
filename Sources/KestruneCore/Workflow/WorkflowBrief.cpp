/*
 * Turns upstream output and a board's contract into the Markdown an agent is given. The link kind
 * picks the instructions placed before the output, and review and revise links also quote the
 * acceptance criteria. Rendering the whole contract is separate and does not feed into the
 * framing.
 */
#include "Workflow/WorkflowBrief.h"

#include "Workflow/WorkflowText.h"

namespace kestrune {

namespace {
// Gives an empty string without a contract or criteria, so callers can append it unconditionally.
// Items go in as they are, without the trimming that render() does.
std::string criteriaBlock(const std::optional<WorkflowContract>& contract) {
    if (!contract || contract->acceptanceCriteria.empty()) return {};
    std::string block = "\nIt must satisfy:\n";
    for (const auto& c : contract->acceptanceCriteria) block += "- " + c + "\n";
    return block;
}
}  // namespace

std::string WorkflowBrief::preamble(WorkflowLinkKind kind, const std::string& upstream,
                                    const std::optional<WorkflowContract>& contract) {
    // A "then" link passes the output on untouched; the others put a rule line between
    // instructions and output so the two stay apart.
    switch (kind) {
    case WorkflowLinkKind::then:
        return upstream;
    case WorkflowLinkKind::review:
        return "## Review this work\n\nJudge the output below. Do not continue it, do not rewrite it: say whether it "
               "holds up, and give evidence for the verdict. Cite file:line, command output, or a named missing "
               "artifact. Say plainly what you could not verify.\n" +
               criteriaBlock(contract) + "\n---\n\n" + upstream;
    case WorkflowLinkKind::revise:
        return "## Revise your own work\n\nBelow is feedback on your own previous output. Produce the next version of "
               "that output, addressing the feedback. Where you disagree, say so and explain why rather than silently "
               "ignoring it.\n" +
               criteriaBlock(contract) + "\n---\n\n" + upstream;
    // The contract is not quoted here, even when one is given.
    case WorkflowLinkKind::delegate:
        return "## A scoped task\n\nDo only what is asked below. Do not widen the scope, and do not take on adjacent "
               "work you happen to notice; report it instead.\n\n---\n\n" +
               upstream;
    }
    return upstream;
}

// Blank items are dropped, and a list left with none loses its title too. Deliverables {"a", " "}
// and constraints {"b"} give "## Contract\n### Deliverables\n- a\n\n### Constraints\n- b".
std::string WorkflowContract::render() const {
    std::vector<std::string> sections;
    auto add = [&](const char* title, const std::vector<std::string>& items) {
        std::string body;
        for (const auto& item : items) {
            std::string t = workflowtext::trimmed(item);
            if (t.empty()) continue;
            if (!body.empty()) body += "\n";
            body += "- " + t;
        }
        if (!body.empty()) sections.push_back(std::string("### ") + title + "\n" + body);
    };
    add("Deliverables", deliverables);
    add("Acceptance criteria", acceptanceCriteria);
    add("Constraints", constraints);
    add("Failure conditions", failureConditions);
    if (sections.empty()) return {};
    std::string out = "## Contract\n";
    for (size_t i = 0; i < sections.size(); ++i) {
        if (i > 0) out += "\n\n";
        out += sections[i];
    }
    return out;
}

}  // namespace kestrune
