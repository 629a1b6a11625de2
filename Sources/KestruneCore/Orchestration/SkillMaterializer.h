#pragma once
// Writes a workspace's active skills into its project: one managed SKILL.md per skill under
// .claude/skills and one managed block in AGENTS.md. Files the user put there are left alone.
// Running agents learn of changes through queued notices.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Support/Result.h"
#include "Workspace/AgentPane.h"
#include "Workspace/Skill.h"

namespace kestrune {

struct SkillMaterializerError {
    std::string message;
    bool operator==(const SkillMaterializerError&) const = default;
};

namespace SkillMaterializer {
inline constexpr const char* claudeMarker = "# kestrune:managed";
inline constexpr const char* blockBegin = "<!-- kestrune:skills:begin -->";
inline constexpr const char* blockEnd = "<!-- kestrune:skills:end -->";

struct Report {
    std::vector<std::string> collisions;  // skill files of the user's that were in the way
    bool operator==(const Report&) const = default;
};

Result<Report, SkillMaterializerError> materialize(const std::filesystem::path& workspacePath,
                                                   const std::vector<Skill>& skills);
std::string skillMarkdown(const Skill& skill);
std::string renderBlock(const std::vector<Skill>& skills);
// Nothing when there is nothing to change.
std::optional<std::string> spliceBlock(const std::optional<std::string>& existing, const std::optional<std::string>& block);
// The marker counts only as its own line inside the frontmatter.
bool isManaged(const std::string& text);
}  // namespace SkillMaterializer

struct SkillNoticeQueue {
    struct Change {
        std::string skillID;
        std::string name;
        bool enabled = false;
        std::optional<std::string> reference;
        bool believed = false;
        bool operator==(const Change&) const = default;
    };
    std::map<std::string, std::map<std::string, Change>> pending;

    void enqueue(const std::string& paneID, const std::string& skillID, const std::string& name, bool enabled,
                 std::optional<std::string> reference);
    // By skill id; they leave the queue.
    std::vector<Change> take(const std::string& paneID);
    void drop(const std::string& paneID) { pending.erase(paneID); }
    bool hasPending(const std::string& paneID) const { return pending.count(paneID) > 0; }
    static bool deliverable(AgentPane::Status status) { return status == AgentPane::Status::idle; }
    bool operator==(const SkillNoticeQueue&) const = default;
};

namespace SkillNoticeArtifact {
std::optional<std::string> reference(AgentPane::Kind kind, const std::string& skillID, const std::string& skillName);
bool eligible(AgentPane::Kind kind);
}  // namespace SkillNoticeArtifact

namespace SkillNoticeMessage {
std::optional<std::string> build(const std::vector<SkillNoticeQueue::Change>& changes);
}  // namespace SkillNoticeMessage

}  // namespace kestrune
