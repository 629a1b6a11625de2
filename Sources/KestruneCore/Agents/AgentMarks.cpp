#include "Agents/AgentMarks.h"

namespace kestrune::AgentMarks {

std::optional<std::string> slug(AgentPane::Kind kind) {
    switch (kind) {
    case AgentPane::Kind::opencode: return "opencode";
    case AgentPane::Kind::claude: return "claude";
    case AgentPane::Kind::kimi: return "moonshotai";
    default: return std::nullopt;
    }
}

std::optional<std::string> pathData(AgentPane::Kind kind) {
    switch (kind) {
    case AgentPane::Kind::opencode:
        // A frame with an inner block.
        return "M3 3H21V21H3zM8 8h8v8h-8z";
    case AgentPane::Kind::claude:
        // A twelve-point burst around a round core.
        return "m12 1.5 1.9 6.6 6.6-2.4-4.6 5.3h6.6v1.9l-6.6 1.1 4.6 5.3-6.6-2.4L12 22.5l-1.9-6.6-6.6 2.4 "
               "4.6-5.3-6.6-1.1v-1.9h6.6L3.5 5.7l6.6 2.4Zm0 8c1.4 0 2.5 1.1 2.5 2.5 0 1.4-1.1 2.5-2.5 2.5-1.4 "
               "0-2.5-1.1-2.5-2.5 0-1.4 1.1-2.5 2.5-2.5Z";
    case AgentPane::Kind::kimi:
        // A crescent with a small star and a bar.
        return "M12 2A10 10 0 1 0 22 12 7.5 7.5 0 0 1 12 2Zm6 -0.5a1.5 1.5 0 1 0 0.01 0ZM16 8L19 8l0 1L16 9Z";
    default: return std::nullopt;
    }
}

}  // namespace kestrune::AgentMarks
