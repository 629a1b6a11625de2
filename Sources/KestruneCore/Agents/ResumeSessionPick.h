#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Support/Result.h"

namespace kestrune::ResumeSessionPick {

struct Failure {
    enum class Kind { noSessions, indexOutOfRange } kind;
    int64_t count = 0;  // the length of the list, for indexOutOfRange
    bool operator==(const Failure&) const = default;
    std::string message() const;
};

// The id at a 1-based position of a newest-first list.
Result<std::string, Failure> pick(const std::vector<std::string>& sessionIDs, int64_t index);

}  // namespace kestrune::ResumeSessionPick
