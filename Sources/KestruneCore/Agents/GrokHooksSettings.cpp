/*
 * Builds the hooks document that makes Grok report its state: settingsJSON wraps one statusCommand
 * per event, and each command writes one word into the pane's status file.
 */
#include "Agents/GrokHooksSettings.h"

#include <nlohmann/json.hpp>

#include "Agents/ClaudeHooksSettings.h"

namespace kestrune::GrokHooksSettings {

// With either variable unset or empty the line ends successfully and writes nothing, so the hook
// does no harm outside a Kestrune pane; ":-" keeps it working under set -u.
std::string statusCommand(std::string_view word) {
    return "[ -z \"${KESTRUNE_STATUS_DIR:-}\" ] || [ -z \"${KESTRUNE_PANE_ID:-}\" ] || " +
           ClaudeHooksSettings::printWord(word) + " > \"${KESTRUNE_STATUS_DIR}/${KESTRUNE_PANE_ID}\"";
}

std::string settingsJSON() {
    using SortedJson = nlohmann::json;
    auto entry = [](std::string_view word) {
        // The explicit array() calls are needed: bare braces around key and value pairs would be
        // read as an object.
        return SortedJson::array({{{"hooks", SortedJson::array({{{"type", "command"}, {"command", statusCommand(word)}}})}}});
    };
    SortedJson document = {{"hooks",
                            {{"UserPromptSubmit", entry("running")}, {"Notification", entry("blocked")}, {"Stop", entry("done")}}}};
    // dump() throws on text that is not UTF-8; the caller then gets an empty string.
    try {
        return document.dump();
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace kestrune::GrokHooksSettings
