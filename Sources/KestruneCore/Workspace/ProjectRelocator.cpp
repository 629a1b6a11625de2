/*
 * Works out what has to change when a project folder moves: plan lists the store files to rename,
 * and relocateSessions edits the paths in the session records. Both use rewrite to decide whether
 * a path belongs to the moved folder. Nothing here touches the disk; plan asks the given
 * fileExists, and the caller carries out the steps.
 */
#include "Workspace/ProjectRelocator.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "Support/Unicode.h"
#include "Workspace/AgentSessionsFile.h"
#include "Workspace/WorkflowStoreSlug.h"

namespace kestrune::ProjectRelocator {
namespace {

// "/work/app//" becomes "/work/app", while a lone "/" is kept by the size test.
std::string normalized(const std::string& path) {
    std::string s = unicode::trimmed(path);
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

void replaceAll(std::string& s, char what, char with) { std::replace(s.begin(), s.end(), what, with); }

}  // namespace

std::optional<std::string> rewrite(const std::string& path, const std::string& from, const std::string& to) {
    std::string f = normalized(from), t = normalized(to);
    if (f.empty() || t.empty()) return std::nullopt;
    if (path == f) return t;
    // The slash test keeps siblings out. Moving /work/app to /new/app turns /work/app/src into
    // /new/app/src but does not match /work/app2.
    if (path.size() > f.size() && path.compare(0, f.size(), f) == 0 && path[f.size()] == '/')
        return t + path.substr(f.size());
    return std::nullopt;
}

std::string workflowSlug(const std::string& projectPath) { return workflowStoreSlug(projectPath); }

std::string assistantSlug(const std::string& projectPath) {
    std::string s = projectPath;
    replaceAll(s, '/', '_');
    replaceAll(s, ':', '_');
    return s;
}

Plan plan(const std::string& from, const std::string& to, const std::vector<std::string>& projects,
          const std::filesystem::path& instanceRoot, const std::function<bool(const std::string&)>& fileExists) {
    Plan result{normalized(from), normalized(to), {}};
    // Sorting a copy makes the order of the steps independent of the order of the projects.
    auto sorted = projects;
    std::sort(sorted.begin(), sorted.end());
    for (const auto& p : sorted) {
        auto newP = rewrite(p, from, to);
        if (!newP) continue;
        for (const auto& [store, slug] : {std::pair<std::string, std::string (*)(const std::string&)>{"workflows", workflowSlug},
                                          {"assistant", assistantSlug}}) {
            std::string oldFile = (instanceRoot / store / (slug(p) + ".json")).string();
            if (!fileExists(oldFile)) continue;
            std::string newFile = (instanceRoot / store / (slug(*newP) + ".json")).string();
            // Two paths can share a slug: "/a:b" and "/a/b" both give "_a_b" in the assistant
            // store, and then there is nothing to rename.
            if (oldFile != newFile) result.steps.push_back({store, oldFile, newFile});
        }
    }
    return result;
}

Result<Relocated, JsonError> relocateSessions(const std::string& data, const std::string& from, const std::string& to) {
    auto parsed = parseJSON(data);
    if (!parsed) return unexpected(parsed.error());
    Json array = *parsed;
    // Valid JSON of another shape comes back unchanged with a count of 0; text that does not parse
    // is the error case.
    if (!array.is_array() || !std::all_of(array.begin(), array.end(), [](const Json& e) { return e.is_object(); }))
        return Relocated{data, 0};
    int count = 0;
    for (auto& record : array) {
        for (const char* key : {AgentSessionsFile::cwdKey, AgentSessionsFile::worktreePathKey}) {
            auto it = record.find(key);
            if (it == record.end() || !it->is_string()) continue;
            if (auto moved = rewrite(it->get<std::string>(), from, to)) {
                *it = *moved;
                // Counts fields, not records: one whose two paths both move adds 2.
                ++count;
            }
        }
    }
    // Returns the original text, since writing it out again could change its key order and
    // spacing.
    if (count == 0) return Relocated{data, 0};
    return Relocated{withSortedKeys(array).dump(2), count};
}

}  // namespace kestrune::ProjectRelocator
