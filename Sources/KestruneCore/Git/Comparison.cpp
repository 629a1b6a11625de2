/*
 * Resolves the two to four names of a comparison to launch profiles, stopping at the first
 * failure, and words that failure for the user.
 */
#include "Git/Comparison.h"

#include "Support/Unicode.h"

namespace kestrune::Comparison {

std::string ResolveError::message() const {
    switch (kind) {
        case Kind::tooFew: return "a comparison needs at least 2 profiles (got " + std::to_string(count) + ")";
        case Kind::tooMany: return "a comparison takes at most 4 profiles (got " + std::to_string(count) + ")";
        case Kind::unknown: {
            std::string list;
            for (size_t i = 0; i < available.size(); ++i) list += (i ? ", " : "") + available[i];
            return "unknown profile \"" + name + "\" (available: " + list + ")";
        }
        case Kind::duplicate: return "profile \"" + name + "\" is named twice";
    }
    return "";
}

Result<std::vector<AgentLaunchProfile>, ResolveError> resolveProfiles(const std::vector<std::string>& names,
                                                                      const std::vector<AgentLaunchProfile>& available) {
    int count = static_cast<int>(names.size());
    // The count is tested before any lookup, so five names with an unknown one among them give
    // tooMany.
    if (count < 2) return unexpected(ResolveError{ResolveError::Kind::tooFew, count, "", {}});
    if (count > 4) return unexpected(ResolveError{ResolveError::Kind::tooMany, count, "", {}});
    std::vector<AgentLaunchProfile> chosen;
    std::vector<size_t> chosenIndex;
    for (const auto& name : names) {
        std::optional<size_t> match;
        // Ids are tried over the whole list before names, so a profile whose id matches wins over
        // an earlier one whose name does.
        for (size_t i = 0; i < available.size() && !match; ++i)
            if (available[i].id == name) match = i;
        for (size_t i = 0; i < available.size() && !match; ++i)
            if (unicode::equalsIgnoringCase(available[i].name, name)) match = i;
        if (!match) {
            std::vector<std::string> all;
            for (const auto& p : available) all.push_back(p.name);
            return unexpected(ResolveError{ResolveError::Kind::unknown, 0, name, all});
        }
        // Compares positions in available, not the text given: an id and a differently cased name
        // that reach the same profile count as a duplicate.
        for (size_t k : chosenIndex)
            if (k == *match) return unexpected(ResolveError{ResolveError::Kind::duplicate, 0, name, {}});
        chosenIndex.push_back(*match);
        chosen.push_back(available[*match]);
    }
    return chosen;
}

}  // namespace kestrune::Comparison
