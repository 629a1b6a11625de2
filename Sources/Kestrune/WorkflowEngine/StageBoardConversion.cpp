/*
 * Looks up a project's board by name, compiles it and saves the compiled board. Both error exits
 * come before the save, so a missing or refused board leaves the store untouched.
 */
#include "WorkflowEngine/StageBoardConversion.h"

#include "Workflow/WorkflowStageCompiler.h"
#include "Workflow/WorkflowStore.h"

namespace kestrune::StageBoardConversion {

int run(const std::string& project, const std::string& boardName, std::FILE* out, std::FILE* err) {
    WorkflowStore store;
    std::optional<WorkflowBoard> board;
    // Names must match exactly, letter case included; if several boards share the name, the first
    // one the store lists is converted.
    for (const auto& b : store.boards(project))
        if (b.name == boardName) {
            board = b;
            break;
        }
    if (!board) {
        std::fprintf(err, "convert-stage-board: no board named \"%s\" in %s\n", boardName.c_str(), project.c_str());
        std::fflush(err);
        return 1;
    }
    auto compiled = WorkflowStageCompiler::compile(*board);
    if (compiled.refusal) {
        std::fprintf(err, "convert-stage-board: refused \u2014 %s\n", compiled.refusal->c_str());
        std::fflush(err);
        return 2;
    }
    store.save(compiled.board, project);
    // Notes are printed after the save, so they describe a board that is already stored.
    for (const auto& note : compiled.notes) std::fprintf(out, "note: %s\n", note.c_str());
    std::fprintf(out, "converted: %zu links, %zu stages\n", compiled.board.links.size(), compiled.board.stages.size());
    std::fflush(out);
    return 0;
}

}  // namespace kestrune::StageBoardConversion
