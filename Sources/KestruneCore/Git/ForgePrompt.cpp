/*
 * Builds the prompt texts for three review tasks: addressing a pull request's comments, reviewing
 * a local diff and reviewing a pull request. Each function only joins strings; inserted text such
 * as comment bodies and diffs goes in unchanged.
 */
#include "Git/ForgePrompt.h"

#include "Support/Unicode.h"

namespace kestrune::ForgePrompt {

std::string reviewComments(const std::vector<ReviewThread>& threads, int64_t prNumber) {
    const std::string n = std::to_string(prNumber);
    if (threads.empty()) return "No unresolved review comments on PR #" + n + ".";
    // The number and the plural agree: one thread gives "1 unresolved review comment", three give
    // "3 unresolved review comments".
    std::string result = "Address these " + std::to_string(threads.size()) + " unresolved review comment" +
                         (threads.size() == 1 ? "" : "s") + " on PR #" + n + ":";
    for (size_t i = 0; i < threads.size(); ++i) {
        const auto& t = threads[i];
        // A thread without a line number is located by its file alone, otherwise as
        // "src/a.cpp:12".
        std::string location = t.line ? t.file + ":" + std::to_string(*t.line) : t.file;
        result += "\n\n" + std::to_string(i + 1) + ". " + location + " \u2014 @" + t.author + "\n" + t.body;
        // An empty hunk gets no fence, so the prompt never shows an empty diff block.
        if (!t.diffHunk.empty()) result += "\n```diff\n" + t.diffHunk + "\n```";
    }
    return result;
}

std::string reviewLocalDiff(const std::string& diff) {
    // A diff of nothing but whitespace counts as no changes, so the agent is not asked to review
    // nothing.
    if (unicode::isBlank(diff)) return "No uncommitted changes to review.";
    return "Review these uncommitted changes for correctness bugs, then for reuse/simplification. Report each finding "
           "with the file and line and a one-line fix. Be concrete; skip nits.\n\n" +
           diff;
}

std::string reviewPR(int64_t prNumber, const std::optional<std::string>& repoSlug) {
    const std::string n = std::to_string(prNumber);
    std::string slug = repoSlug ? " in " + *repoSlug : "";
    return "Review pull request #" + n + slug + ". Fetch its diff (e.g. `gh pr diff " + n +
           "` or the forge CLI), review for correctness bugs and simplifications, and post your findings as review "
           "comments on the PR (one comment per finding, at the relevant file and line).";
}

}  // namespace kestrune::ForgePrompt
