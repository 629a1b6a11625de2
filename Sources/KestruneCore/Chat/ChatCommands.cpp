/*
 * Keeps the tables of application and built-in slash commands and reads the user's own commands
 * from Markdown files. Lookups in both directions between an AppChatCommand and its text scan one
 * static table, so a command's token and description are stated in one place. For custom commands,
 * commands() walks the folders, passes each file's text to description() and collects the results
 * by name.
 */
#include "Chat/ChatCommands.h"

#include <map>

#include "Chat/ChatText.h"
#include "Support/AtomicFile.h"
#include "Support/Unicode.h"

namespace kestrune {

namespace appchatcommand {

namespace {
struct Row {
    AppChatCommand command;
    std::string_view raw;
    std::string_view detail;
};
// Row order is the order of allCases(), and so of the menus built from it. A new AppChatCommand
// needs a row here, or rawValue() and detail() return empty text for it. Raw texts must be unique
// because fromRawValue() stops at the first match. The views point at string literals and stay
// valid for the whole run.
const std::vector<Row>& rows() {
    static const std::vector<Row> table{
        {AppChatCommand::terminal, "/terminal", "Show this pane's terminal"},
        {AppChatCommand::model, "/model", "Show or switch this pane's model"},
        {AppChatCommand::permissionsAsk, "/permissions ask", "Hold every tool call for your answer"},
        {AppChatCommand::permissionsAuto, "/permissions auto", "Run tools without asking"},
        {AppChatCommand::newSession, "/new", "Start a fresh session (keeps the transcript)"},
        {AppChatCommand::stop, "/stop", "Interrupt the running turn"},
        {AppChatCommand::usage, "/usage", "Tokens and cost for this pane"},
        {AppChatCommand::context, "/context", "How full this pane's context window is"},
    };
    return table;
}
}  // namespace

const std::vector<AppChatCommand>& allCases() {
    static const std::vector<AppChatCommand> cases = [] {
        std::vector<AppChatCommand> out;
        for (const auto& r : rows()) out.push_back(r.command);
        return out;
    }();
    return cases;
}

std::string_view rawValue(AppChatCommand command) {
    for (const auto& r : rows())
        if (r.command == command) return r.raw;
    return {};
}

std::string_view detail(AppChatCommand command) {
    for (const auto& r : rows())
        if (r.command == command) return r.detail;
    return {};
}

std::optional<AppChatCommand> fromRawValue(std::string_view raw) {
    for (const auto& r : rows())
        if (r.raw == raw) return r.command;
    return std::nullopt;
}

std::optional<AppChatCommand> match(std::string_view text) { return fromRawValue(chattext::trimmedHorizontal(text)); }

}  // namespace appchatcommand

const std::vector<BuiltinChatCommand>& BuiltinChatCommand::claude() {
    static const std::vector<BuiltinChatCommand> list{
        {"/usage", "Subscription usage and reset times"}, {"/cost", "What this session has cost"},
        {"/context", "How full the context window is"},    {"/compact", "Compact the agent's context"},
        {"/mcp", "MCP server status"},                      {"/config", "Read or set a CLI config key"},
    };
    return list;
}

namespace NativeCommandDiscovery {

// Carriage returns, alone or before a line feed, first become line feeds, so files with any of
// these endings split alike. The front matter must open on the very first line.
std::string description(std::string_view fileText) {
    std::string text;
    for (size_t i = 0; i < fileText.size(); ++i) {
        if (fileText[i] == '\r') {
            text += '\n';
            if (i + 1 < fileText.size() && fileText[i + 1] == '\n') ++i;
        } else {
            text += fileText[i];
        }
    }
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (lines.empty() || chattext::trimmedHorizontal(lines[0]) != "---") return {};
    size_t close = 1;
    while (close < lines.size() && chattext::trimmedHorizontal(lines[close]) != "---") ++close;
    // Without a closing "---" the header has no known end, so nothing is taken from it.
    if (close >= lines.size()) return {};
    constexpr std::string_view key = "description:";
    for (size_t i = 1; i < close; ++i) {
        const size_t at = lines[i].find(key);
        // The first line holding the key ends the search, even if its value is empty. Quotes
        // around a value are kept: only blanks at the ends are removed.
        if (at != std::string::npos) return chattext::trimmedHorizontal(std::string_view(lines[i]).substr(at + key.size()));
    }
    return {};
}

std::vector<NativeChatCommand> commands(const std::vector<std::filesystem::path>& directories) {
    namespace fs = std::filesystem;
    std::map<std::string, NativeChatCommand> byName;
    for (const auto& dir : directories) {
        std::error_code ec;
        fs::directory_iterator it(dir, ec), end;
        // A folder that is missing or can't be opened is skipped, and the others still count.
        if (ec) continue;
        for (; it != end; it.increment(ec)) {
            if (ec) break;
            const fs::path& p = it->path();
            if (p.extension() != ".md") continue;
            // A separate error code keeps a failed type query from ending the walk over the
            // folder. Such an entry is still tried as a file.
            std::error_code typeEc;
            const bool isDirectory = it->is_directory(typeEc);
            if (!typeEc && isDirectory) continue;
            const std::string name = p.stem().string();
            auto text = files::read(p);
            // A file that can't be read or is not valid UTF-8 still yields a command, with an
            // empty description.
            const std::string body = text && unicode::isValidUTF8(*text) ? *text : std::string();
            // Assignment replaces an entry of the same name from an earlier folder, so the order
            // of directories sets the precedence.
            byName[name] = NativeChatCommand{name, description(body)};
        }
    }
    std::vector<NativeChatCommand> out;
    for (auto& [name, command] : byName) out.push_back(std::move(command));
    return out;  // std::map orders by bytes, which for UTF-8 is code-point order
}

}  // namespace NativeCommandDiscovery

}  // namespace kestrune
