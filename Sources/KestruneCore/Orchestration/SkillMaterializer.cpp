/*
 * Brings a workspace's skill files in line with a list of active skills and queues notices about
 * skill changes for agents. materialize handles the skill folders first and AGENTS.md second; a
 * marker line in the frontmatter and a pair of block markers tell managed text from the user's.
 * Separately, SkillNoticeQueue collects net changes per pane, and take hands them over for build
 * to turn into one message. SkillNoticeArtifact supplies the wording that tells an agent where to
 * read a skill.
 */
#include "Orchestration/SkillMaterializer.h"

#include <set>
#include <system_error>

#include "Support/AtomicFile.h"
#include "Support/Unicode.h"
#include "Workspace/UserSkills.h"

namespace kestrune {

namespace fs = std::filesystem;

namespace SkillMaterializer {

namespace {

SkillMaterializerError fsError(const std::string& what, const fs::path& path, const std::error_code& ec) {
    return {what + " " + path.string() + ": " + ec.message()};
}

// Gives nothing both for a file that cannot be read and for one that is not valid UTF-8. The
// callers below treat either as not managed and leave the file alone.
std::optional<std::string> readUTF8(const fs::path& path) {
    auto bytes = files::read(path);
    if (!bytes || !unicode::isValidUTF8(*bytes)) return std::nullopt;
    return bytes;
}

// Removes managed files of skills no longer active, then writes the active ones. The first file
// system error ends the work, and changes made before it stay in place.
Result<void, SkillMaterializerError> materializeClaude(const fs::path& ws, const std::vector<Skill>& skills, Report& report) {
    fs::path folder = ws / ".claude" / "skills";
    std::set<std::string> active;
    for (const auto& s : skills) active.insert(s.id);
    std::error_code ec;
    if (fs::is_directory(folder, ec)) {
        // The entries are listed in full before anything is deleted, since it is unspecified
        // whether a directory iterator sees changes made during the walk.
        std::vector<fs::path> entries;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
        if (ec) return unexpected(fsError("cannot list", folder, ec));
        for (const auto& entry : entries) {
            if (active.count(entry.filename().string())) continue;
            fs::path file = entry / "SKILL.md";
            auto text = readUTF8(file);
            if (!text || !isManaged(*text)) continue;
            // Only what was written here goes; the folder too once nothing else is in it.
            if (!fs::remove(file, ec) && ec) return unexpected(fsError("cannot remove", file, ec));
            if (fs::is_empty(entry, ec) && !ec) fs::remove(entry, ec);
            if (ec) return unexpected(fsError("cannot remove", entry, ec));
        }
    }
    for (const auto& skill : skills) {
        fs::path file = folder / skill.id / "SKILL.md";
        // A file already at this path is overwritten only when it carries the marker. Otherwise it
        // goes into the report, and the loop moves on to the next skill without an error.
        if (fs::exists(file, ec)) {
            auto text = readUTF8(file);
            if (!text || !isManaged(*text)) {
                report.collisions.push_back(file.string());
                continue;
            }
        }
        auto written = files::writeAtomically(file, skillMarkdown(skill));
        if (!written) return unexpected(SkillMaterializerError{written.error().message});
    }
    return {};
}

Result<void, SkillMaterializerError> materializeAgentsMD(const fs::path& ws, const std::vector<Skill>& skills) {
    fs::path file = ws / "AGENTS.md";
    std::error_code ec;
    std::optional<std::string> existing;
    bool existed = fs::exists(file, ec);
    if (existed) {
        // A read failure stops here. Treating it as an empty file would let the write below
        // replace the user's text with the block alone.
        auto text = files::readOrError(file);
        if (!text) return unexpected(SkillMaterializerError{text.error().message});
        existing = *text;
    }
    std::optional<std::string> block;
    if (!skills.empty()) block = renderBlock(skills);
    auto next = spliceBlock(existing, block);
    // Skips the write when no change is needed, so repeated runs with the same skills leave the
    // file untouched.
    if (!next || next == existing) return {};
    // An empty result means the file held nothing but the block, so the file is removed.
    if (next->empty()) {
        if (existed && !fs::remove(file, ec) && ec) return unexpected(fsError("cannot remove", file, ec));
        return {};
    }
    auto written = files::writeAtomically(file, *next);
    if (!written) return unexpected(SkillMaterializerError{written.error().message});
    return {};
}

}  // namespace

// Walks line by line and counts the "---" fences. For "---", "name: a", the marker, "---" it
// returns true at the third line; with the marker after the second fence it has already returned
// false. A trailing carriage return is dropped, so CRLF files match too.
bool isManaged(const std::string& text) {
    size_t start = 0;
    int fence = 0;
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == "---") {
            if (++fence == 2) return false;
        } else if (fence == 0) {
            return false;  // the file must open with its frontmatter
        } else if (line == claudeMarker) {
            return true;
        }
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return false;
}

// The marker must stay on its own line between the two fences, or isManaged would take the file
// for the user's on the next run.
std::string skillMarkdown(const Skill& skill) {
    return "---\nname: " + skill.id + "\ndescription: " + UserSkills::quoted(skill.summary) + "\n" + claudeMarker + "\n---\n" + skill.body;
}

std::string renderBlock(const std::vector<Skill>& skills) {
    std::string out = std::string(blockBegin) + "\n";
    for (size_t i = 0; i < skills.size(); ++i) {
        if (i) out += "\n\n";
        out += "## Skill: " + skills[i].name + "\n\n" + skills[i].body;
    }
    return out + "\n" + blockEnd;
}

// Replaces, removes or appends the managed block. Text outside the markers is kept, apart from
// newlines trimmed on removal.
std::optional<std::string> spliceBlock(const std::optional<std::string>& existing, const std::optional<std::string>& block) {
    if (existing) {
        size_t begin = existing->find(blockBegin);
        // The end marker is searched for after the begin marker, so an earlier stray one is not
        // paired with it.
        size_t end = begin == std::string::npos ? std::string::npos
                                                : existing->find(blockEnd, begin + std::char_traits<char>::length(blockBegin));
        if (begin != std::string::npos && end != std::string::npos) {
            std::string before = existing->substr(0, begin);
            std::string after = existing->substr(end + std::char_traits<char>::length(blockEnd));
            if (block) return before + *block + after;
            // When just whitespace follows the removed block, the newlines before it go too,
            // including the blank line that appending put there. A file holding only the block
            // becomes empty, which makes the caller delete it.
            if (unicode::trimmed(after).empty()) {
                while (!before.empty() && before.back() == '\n') before.pop_back();
                return before;
            }
            return before + after;
        }
    }
    if (!block) return std::nullopt;
    if (!existing || existing->empty()) return *block + "\n";
    // Leaves one blank line before the block: "Notes\n" gets one more newline, "Notes" gets two.
    std::string sep = existing->back() == '\n' ? "\n" : "\n\n";
    return *existing + sep + *block + "\n";
}

// AGENTS.md is touched only after the skill folders succeeded. Collisions do not count as failure;
// they come back in the report.
Result<Report, SkillMaterializerError> materialize(const fs::path& workspacePath, const std::vector<Skill>& skills) {
    Report report;
    auto claude = materializeClaude(workspacePath, skills, report);
    if (!claude) return unexpected(claude.error());
    auto agents = materializeAgentsMD(workspacePath, skills);
    if (!agents) return unexpected(agents.error());
    return report;
}

}  // namespace SkillMaterializer

void SkillNoticeQueue::enqueue(const std::string& paneID, const std::string& skillID, const std::string& name, bool enabled,
                               std::optional<std::string> reference) {
    auto& forPane = pending[paneID];
    auto it = forPane.find(skillID);
    // What the agent is taken to believe before the notice. A first change assumes the opposite of
    // the new value; later ones keep the belief already queued. Enabling and then disabling a
    // skill before delivery thus gives believed false and enabled false, and the entry is erased.
    bool believed = it != forPane.end() ? it->second.believed : !enabled;
    if (believed != enabled) forPane[skillID] = Change{skillID, name, enabled, std::move(reference), believed};
    else forPane.erase(skillID);
    // The lookup above creates an entry for the pane, so an empty one must go, or hasPending would
    // report a notice that does not exist.
    if (forPane.empty()) pending.erase(paneID);
}

std::vector<SkillNoticeQueue::Change> SkillNoticeQueue::take(const std::string& paneID) {
    std::vector<Change> out;
    auto it = pending.find(paneID);
    if (it == pending.end()) return out;
    for (auto& [id, change] : it->second) out.push_back(change);  // the map keeps skill-id order
    pending.erase(it);
    return out;
}

namespace SkillNoticeArtifact {

// The AGENTS.md wording repeats the heading that renderBlock writes, so the two must change
// together.
std::optional<std::string> reference(AgentPane::Kind kind, const std::string& skillID, const std::string& skillName) {
    using K = AgentPane::Kind;
    switch (kind) {
    case K::claude: return ".claude/skills/" + skillID + "/SKILL.md";
    case K::opencode:
    case K::codex:
    case K::kimi:
    case K::grok: return "the \"## Skill: " + skillName + "\" section of AGENTS.md";
    default: return std::nullopt;
    }
}

// Only the presence of a reference matters here, so empty skill names will do.
bool eligible(AgentPane::Kind kind) { return reference(kind, "", "").has_value(); }

}  // namespace SkillNoticeArtifact

namespace SkillNoticeMessage {

// One change gives a plain sentence, several give a list under a shared heading, and none gives no
// message.
std::optional<std::string> build(const std::vector<SkillNoticeQueue::Change>& changes) {
    if (changes.empty()) return std::nullopt;
    auto ref = [](const SkillNoticeQueue::Change& c) { return c.reference.value_or("its skill file"); };
    if (changes.size() == 1) {
        const auto& c = changes[0];
        if (c.enabled)
            return "[Kestrune] Skill '" + c.name + "' was just enabled for this workspace. Read " + ref(c) +
                   " and follow it for the rest of this session.";
        return "[Kestrune] Skill '" + c.name + "' was just disabled. Stop applying it for the rest of this session.";
    }
    std::string out = "[Kestrune] Skills changed for this workspace:\n";
    for (size_t i = 0; i < changes.size(); ++i) {
        const auto& c = changes[i];
        if (i) out += "\n";
        out += c.enabled ? "- '" + c.name + "' enabled \u2014 read " + ref(c) + " and follow it."
                         : "- '" + c.name + "' disabled \u2014 stop applying it.";
    }
    return out + "\nApply these for the rest of this session.";
}

}  // namespace SkillNoticeMessage

}  // namespace kestrune
