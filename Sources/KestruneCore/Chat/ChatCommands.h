#pragma once
// The slash commands a chat pane's composer offers: the application's own, an agent's built-in
// ones, and the user's custom command files.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

enum class AppChatCommand { terminal, model, permissionsAsk, permissionsAuto, newSession, stop, usage, context };

namespace appchatcommand {
const std::vector<AppChatCommand>& allCases();
std::string_view rawValue(AppChatCommand command);  // also the menu title
std::string_view detail(AppChatCommand command);
std::optional<AppChatCommand> fromRawValue(std::string_view raw);
// The raw value after trimming horizontal whitespace.
std::optional<AppChatCommand> match(std::string_view text);
}  // namespace appchatcommand

struct BuiltinChatCommand {
    std::string token;  // leading slash included
    std::string detail;
    const std::string& id() const { return token; }
    bool operator==(const BuiltinChatCommand&) const = default;

    // The Claude agent's own built-ins.
    static const std::vector<BuiltinChatCommand>& claude();
};

struct NativeChatCommand {
    std::string name;  // file name without ".md"
    std::string description;
    const std::string& id() const { return name; }
    bool operator==(const NativeChatCommand&) const = default;
};

namespace NativeCommandDiscovery {
// Commands of the "*.md" files in the folders, later folders winning, sorted by name.
std::vector<NativeChatCommand> commands(const std::vector<std::filesystem::path>& directories);
// The "description:" of a command file's front matter, or "".
std::string description(std::string_view fileText);
}  // namespace NativeCommandDiscovery

}  // namespace kestrune
