/*
 * Parses front matter with yaml-cpp and flattens its top level into a map of lower-cased names to
 * text. Parser exceptions are caught here and come back as error text.
 */
#include "Workspace/SkillFrontMatter.h"

#include <algorithm>
#include <cctype>

#include <yaml-cpp/yaml.h>

namespace kestrune::SkillFrontMatter {

Result<std::map<std::string, std::string>, std::string> fields(const std::string& yaml) {
    std::map<std::string, std::string> out;
    try {
        const YAML::Node doc = YAML::Load(yaml);
        // Empty front matter is no error and gives an empty map.
        if (!doc || doc.IsNull()) return out;
        if (!doc.IsMap()) {
            const char* what = doc.IsSequence() ? "a list" : "a single value";
            return unexpected(std::string("the front matter is ") + what +
                              ", not names with values (such as \"name:\" and \"description:\")");
        }
        for (const auto& entry : doc) {
            // A name without a value is null in YAML, not a scalar, so it is skipped just like a
            // list or a nested mapping.
            if (!entry.first.IsScalar() || !entry.second.IsScalar()) continue;
            std::string key = entry.first.Scalar();
            // Lowering comes before the insert, so "Name" and "name" share one entry.
            std::transform(key.begin(), key.end(), key.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            // Of a name given twice, the last counts.
            out[key] = entry.second.Scalar();
        }
    } catch (const YAML::Exception& e) {
        // The mark counts lines from 0; people count them from the opening "---", line 1.
        std::string where = e.mark.is_null() ? std::string() : " on line " + std::to_string(e.mark.line + 2);
        return unexpected("the front matter is not valid YAML" + where + ": " + e.msg);
    }
    return out;
}

}  // namespace kestrune::SkillFrontMatter
