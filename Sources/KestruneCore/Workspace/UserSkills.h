#pragma once
// The pure rules of user skill files.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Support/Result.h"
#include "Workspace/Skill.h"

namespace kestrune::UserSkills {

struct Frontmatter {
    std::map<std::string, std::string> fields;  // lower-case keys
    std::string body;
    std::string error;  // why the front matter was not read ("" when it was, or there is none)
};
inline constexpr size_t maxFrontMatterBytes = size_t(64) << 10;
Frontmatter splitFrontmatter(const std::string& text);
// A frontmatter value in double quotes, escaped to stay on one line so it reads back whole.
std::string quoted(const std::string& value);
std::optional<std::string> firstHeading(const std::string& body);
std::optional<std::string> firstParagraph(const std::string& body);
std::optional<std::string> firstNonEmpty(const std::vector<std::optional<std::string>>& candidates);

// A stored SKILL.md read back; never fails.
Skill parseStored(const std::string& id, const std::string& text);

inline constexpr size_t maxBytes = 102400;

struct ImportError {
    enum class Case { tooLarge, commandFailed, empty, noSkillsFound, badURL, badFrontMatter };
    Case kind = Case::empty;
    int64_t bytes = 0;    // tooLarge
    std::string message;  // commandFailed, badFrontMatter
    std::string errorDescription() const;
    bool operator==(const ImportError&) const = default;
};

// An imported file: name from the frontmatter, a heading or the file name; fails when too
// large, without content, or with a front matter that does not read.
Result<Skill, ImportError> parse(const std::string& markdown, const std::string& filename);
std::string nameFromFilename(const std::string& filename);
// Lower case, letters and digits of any script, other runs as one "-"; "skill" when empty.
std::string slug(const std::string& name);
std::string id(const std::string& name);
// The code-download archives of a GitHub repository address, "main" then "master".
std::optional<std::vector<std::string>> githubZipURLs(const std::string& text);
// The text of a stored SKILL.md.
std::string storedText(const Skill& skill);

}  // namespace kestrune::UserSkills
