#pragma once
// The tags of a pane's transcript in the memory server; a host started without one records none.
#include <optional>
#include <string>

namespace kestrune {

struct TerminalTranscriptContext {
    std::string sessionID;
    std::optional<std::string> project;
    std::string paneID;
    std::optional<std::string> paneName;
    std::optional<std::string> tabID;
    std::string agent;
    bool operator==(const TerminalTranscriptContext&) const = default;
};

}  // namespace kestrune
