/*
 * Supplies the maintenance prompt, the shell command that hands it to claude, a built-in terminal
 * profile and the test for whether a run is due. The text flows one way, from prompt into
 * headlessCommand and from there into builtInProfile. isDue stands apart and stores nothing: its
 * caller passes in the last run and the current time.
 */
#include "Workspace/MemoryJanitor.h"

#include <chrono>

namespace kestrune::MemoryJanitor {

const std::string& prompt() {
    static const std::string text =
        "You are the Kestrune memory janitor. Call the tool memory_maintenance of the MCP server kestrune-memory, "
        "passing the current project slug if you know it. First resolve every item of reviewQueue with "
        "memory_resolve, conservatively: prefer noop when both facts can be true, invalidate (newest wins) for true "
        "contradictions, and update only for genuine duplicates. Next work through promotionCandidates: promote "
        "recurring facts that have grounding, and conventions only with contrast evidence. Then review "
        "underperformingRules: demote or invalidate rules only with real evidence of harm. Then handle "
        "failureCandidates: write one post-mortem per failed task, using the taxonomy in the instructions. For "
        "every remaining maintenance bucket, follow the instructions field of each candidate exactly. Be "
        "conservative: when unsure, leave an item alone. Resolve only through memory_resolve, memory_supersede, "
        "memory_store, memory_invalidate and memory_profile, and never invent facts. Finish with a short summary "
        "of every change you made, or say that no changes were needed.";
    return text;
}

const std::string& headlessCommand() {
    // The shell gets the prompt between single quotes, so its text must stay free of apostrophes:
    // one would end the argument early.
    static const std::string command = "claude -p '" + prompt() + "'";
    return command;
}

bool isDue(std::optional<Date> last, Date now) {
    if (!last) return true;
    // The difference is converted to seconds with their fraction, so dueInterval is read as
    // seconds; a gap of exactly that length is already due.
    double elapsed = std::chrono::duration<double>(now - *last).count();
    return elapsed >= dueInterval;
}

AgentLaunchProfile builtInProfile() {
    AgentLaunchProfile p;
    p.id = profileID;
    p.name = "Memory janitor";
    p.kind = AgentPane::Kind::terminal;
    p.command = headlessCommand();
    p.isBuiltIn = true;
    p.resumePolicy = AgentLaunchProfile::ResumePolicy::off;
    return p;
}

}  // namespace kestrune::MemoryJanitor
