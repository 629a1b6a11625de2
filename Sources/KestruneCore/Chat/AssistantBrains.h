#pragma once
// The agent programs the workspace assistant runs as its brain: their command lines, their
// persistent mode and the parsers of their output.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Chat/AssistantStream.h"

namespace kestrune {

// One process to start: the shell line and what to write to its standard input. The prompt
// always travels on standard input, never inside the line, so its length meets no argument cap.
struct AssistantCommand {
    std::string line;
    std::string standardInput;
    bool operator==(const AssistantCommand&) const = default;
};

class AssistantBrain {
public:
    virtual ~AssistantBrain() = default;
    virtual std::string id() const = 0;
    virtual std::string displayName() const = 0;
    virtual AssistantCommand command(const std::string& prompt, const std::optional<std::string>& sessionID,
                                     const std::string& cwd) const = 0;
    virtual std::optional<std::string> persistentCommand(const std::optional<std::string>&, const std::string&) const {
        return std::nullopt;
    }
    virtual std::string persistentTurnLine(const std::string&) const { return {}; }
    virtual std::vector<AssistantStreamEvent> parse(std::string_view line) const = 0;
    virtual std::optional<std::string> makeSessionID() const { return std::nullopt; }
};

class ClaudeBrain : public AssistantBrain {
public:
    std::string id() const override { return "claude"; }
    std::string displayName() const override { return "Claude"; }
    AssistantCommand command(const std::string& prompt, const std::optional<std::string>& sessionID,
                             const std::string& cwd) const override;
    std::optional<std::string> persistentCommand(const std::optional<std::string>& sessionID, const std::string& cwd) const override;
    std::string persistentTurnLine(const std::string& prompt) const override;
    std::vector<AssistantStreamEvent> parse(std::string_view line) const override;
    static std::string mcpConfigJSON();
};

class CodexBrain : public AssistantBrain {
public:
    std::string id() const override { return "codex"; }
    std::string displayName() const override { return "Codex"; }
    AssistantCommand command(const std::string& prompt, const std::optional<std::string>& sessionID,
                             const std::string& cwd) const override;
    std::vector<AssistantStreamEvent> parse(std::string_view line) const override;
};

class KimiBrain : public AssistantBrain {
public:
    std::string id() const override { return "kimi"; }
    std::string displayName() const override { return "Kimi"; }
    AssistantCommand command(const std::string& prompt, const std::optional<std::string>& sessionID,
                             const std::string& cwd) const override;
    std::vector<AssistantStreamEvent> parse(std::string_view line) const override;
};

class GrokBrain : public AssistantBrain {
public:
    std::string id() const override { return "grok"; }
    std::string displayName() const override { return "Grok"; }
    AssistantCommand command(const std::string& prompt, const std::optional<std::string>& sessionID,
                             const std::string& cwd) const override;
    std::vector<AssistantStreamEvent> parse(std::string_view line) const override;
    std::optional<std::string> makeSessionID() const override;
};

namespace AssistantPrompt {
inline constexpr const char* modelDefaultsKey = "Kestrune.assistantModel";
// " --model haiku" unless the stored model is exactly "smart".
std::string modelSuffix();
AssistantCommand command(const std::string& prompt, const std::optional<std::string>& sessionID, const std::string& mcpConfigJSON);
std::string persistentCommand(const std::optional<std::string>& sessionID, const std::string& mcpConfigJSON);
std::string turnLine(const std::string& prompt);
}  // namespace AssistantPrompt

namespace AssistantBrains {
inline constexpr const char* defaultID = "claude";
const std::vector<std::shared_ptr<const AssistantBrain>>& all();
// The brain with that id; the Claude brain when none has it.
std::shared_ptr<const AssistantBrain> byID(std::string_view id);
}  // namespace AssistantBrains

}  // namespace kestrune
