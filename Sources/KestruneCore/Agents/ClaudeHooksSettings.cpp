#include "Agents/ClaudeHooksSettings.h"

#include <nlohmann/json.hpp>

#include "Workspace/ShellQuoting.h"

namespace kestrune::ClaudeHooksSettings {

namespace {
// Plain nlohmann::json keeps its keys sorted, which the document wants.
using SortedJson = nlohmann::json;

SortedJson commandEntry(const std::string& command) {
    return SortedJson::array({{{"hooks", SortedJson::array({{{"type", "command"}, {"command", command}}})}}});
}

const char* guard = "[ -z \"${KESTRUNE_STATUS_DIR:-}\" ] || [ -z \"${KESTRUNE_PANE_ID:-}\" ] || ";
const char* target = " > \"$KESTRUNE_STATUS_DIR/$KESTRUNE_PANE_ID\"";
}  // namespace

std::string printWord(std::string_view word) {
    // The pane's token after the word names the pane as only its own environment can.
    return "printf '" + std::string(word) + "%s' \"${KESTRUNE_STATUS_TOKEN:+ $KESTRUNE_STATUS_TOKEN}\"";
}

std::string statusCommand(std::string_view word) { return guard + printWord(word) + target; }

std::string sessionReportCommand() {
    // Moved in whole, so the reader never meets half a report; its temporary name is hidden. The
    // pane's token goes first: another pane cannot name this one's session.
    return "[ -z \"${KESTRUNE_SESSION_DIR:-}\" ] || [ -z \"${KESTRUNE_PANE_ID:-}\" ] || "
           "{ f=\"$KESTRUNE_SESSION_DIR/.$KESTRUNE_PANE_ID.$$\"; "
           "{ { printf '%s\\n' \"${KESTRUNE_STATUS_TOKEN:-}\" && cat; } > \"$f\" && "
           "mv -f \"$f\" \"$KESTRUNE_SESSION_DIR/$KESTRUNE_PANE_ID\"; } 2>/dev/null || rm -f \"$f\"; }";
}

std::string notificationCommand() {
    // Both spellings of the type's key and value: compact JSON and JSON with a blank after ":".
    auto type = [](const char* name) {
        return std::string("*'\"notification_type\":\"") + name + "\"'*|*'\"notification_type\": \"" + name + "\"'*";
    };
    // The idle reminder comes a minute after any turn, finished or not: it tells nothing new.
    return std::string(guard) + "{ event=$(cat); case \"$event\" in " + type("idle_prompt") + "|" + type("auth_success") +
           ") ;; *) " + printWord("blocked") + target + " ;; esac; }";
}

std::string failureNoteName(std::string_view paneID) { return "." + std::string(paneID) + ".failed"; }

std::string failureCommand() {
    // A dot name: the status folder's readers take it for no status.
    return std::string(guard) + "{ head -c 65536 > \"$KESTRUNE_STATUS_DIR/.$KESTRUNE_PANE_ID.failed\"; " + printWord("failed") +
           target + "; }";
}

std::string settingsJSON(bool quiet, const std::optional<std::string>& chatApprovals) {
    SortedJson hooks = SortedJson::object();
    hooks["SessionStart"] = commandEntry(sessionReportCommand());
    hooks["UserPromptSubmit"] = commandEntry(statusCommand("running"));
    hooks["Notification"] = commandEntry(notificationCommand());
    hooks["Stop"] = commandEntry(statusCommand("done"));
    // A turn that ends in an API error runs this instead of Stop: it has ended, in a failure.
    hooks["StopFailure"] = commandEntry(failureCommand());
    if (chatApprovals) {
        hooks["PreToolUse"] = SortedJson::array({{{"matcher", "*"},
                                                  {"hooks", SortedJson::array({{{"type", "command"},
                                                                                {"command", shellQuoted(*chatApprovals)},
                                                                                {"timeout", approvalHookTimeout}}})}}});
    }
    SortedJson document = {{"hooks", hooks}};
    if (quiet) document["verbose"] = false;
    return document.dump(2);
}

}  // namespace kestrune::ClaudeHooksSettings
