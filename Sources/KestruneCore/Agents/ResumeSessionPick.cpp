#include "Agents/ResumeSessionPick.h"

namespace kestrune::ResumeSessionPick {

std::string Failure::message() const {
    if (kind == Kind::noSessions) return "no agent sessions to resume";
    return "session index out of range (there are " + std::to_string(count) + ")";
}

Result<std::string, Failure> pick(const std::vector<std::string>& ids, int64_t index) {
    if (ids.empty()) return unexpected(Failure{Failure::Kind::noSessions, 0});
    auto count = static_cast<int64_t>(ids.size());
    if (index < 1 || index > count) return unexpected(Failure{Failure::Kind::indexOutOfRange, count});
    return ids[static_cast<size_t>(index - 1)];
}

}  // namespace kestrune::ResumeSessionPick
