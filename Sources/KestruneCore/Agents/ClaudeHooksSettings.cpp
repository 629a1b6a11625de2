#include "Agents/ClaudeHooksSettings.h"

#include <nlohmann/json.hpp>

#include "Agents/ApprovalBroker.h"
#include "Agents/ShellText.h"

namespace kestrune::ClaudeHooksSettings {

namespace {
// Plain nlohmann::json keeps its keys sorted, which the document wants.
using SortedJson = nlohmann::json;

SortedJson statusEntry(std::string_view word) {
    return SortedJson::array({{{"hooks", SortedJson::array({{{"type", "command"}, {"command", statusCommand(word)}}})}}});
}
}  // namespace

std::string statusCommand(std::string_view word) {
    return "[ -z \"${KESTRUNE_STATUS_DIR:-}\" ] || [ -z \"${KESTRUNE_PANE_ID:-}\" ] || printf " + std::string(word) +
           " > \"$KESTRUNE_STATUS_DIR/$KESTRUNE_PANE_ID\"";
}

std::string settingsJSON(bool quiet, const std::optional<std::string>& chatApprovals) {
    SortedJson hooks = SortedJson::object();
    hooks["UserPromptSubmit"] = statusEntry("running");
    hooks["Notification"] = statusEntry("blocked");
    hooks["Stop"] = statusEntry("done");
    if (chatApprovals) {
        hooks["PreToolUse"] = SortedJson::array({{{"matcher", "*"},
                                                  {"hooks", SortedJson::array({{{"type", "command"},
                                                                                {"command", shellQuoted(*chatApprovals)},
                                                                                {"timeout", ApprovalBroker::hookTimeout}}})}}});
    }
    SortedJson document = {{"hooks", hooks}};
    if (quiet) document["verbose"] = false;
    return document.dump(2);
}

}  // namespace kestrune::ClaudeHooksSettings
