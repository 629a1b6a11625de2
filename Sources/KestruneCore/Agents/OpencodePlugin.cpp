#include "Agents/OpencodePlugin.h"

namespace kestrune::OpencodePlugin {

const std::string body = R"SCRIPT(// Kestrune status for opencode: one word into the pane's status file.
const fs = require("fs");
const path = require("path");
const statusDir = process.env.KESTRUNE_STATUS_DIR || "";
const paneID = process.env.KESTRUNE_PANE_ID || "";
// The pane's token after the word: only this pane's environment holds it.
const token = process.env.KESTRUNE_STATUS_TOKEN || "";

function writeStatus(word) {
  if (!statusDir || !paneID) return;
  try {
    fs.writeFileSync(path.join(statusDir, paneID), token ? word + " " + token : word);
  } catch (e) {}
}

module.exports = async () => ({
  event: async ({ event }) => {
    if (!event || !event.type) return;
    const type = event.type;
    if (type === "session.idle") writeStatus("done");
    else if (type === "permission.updated") writeStatus("blocked");
    else if (type.startsWith("tool.") || type === "session.start") writeStatus("running");
  },
});
)SCRIPT";

bool isEarlierBody(std::string_view text) {
    // This body without what the token added.
    std::string earlier = body;
    auto cut = [&](std::string_view from, std::string_view with) {
        if (size_t at = earlier.find(from); at != std::string::npos) earlier.replace(at, from.size(), with);
    };
    cut("// The pane's token after the word: only this pane's environment holds it.\n", "");
    cut("const token = process.env.KESTRUNE_STATUS_TOKEN || \"\";\n", "");
    cut("token ? word + \" \" + token : word", "word");
    return text == earlier;
}

std::filesystem::path pluginURL(const std::filesystem::path& home) {
    return home / ".config" / "opencode" / "plugin" / "kestrune.js";
}

Result<void, FileError> install(const std::filesystem::path& home) { return files::writeAtomically(pluginURL(home), body); }

}  // namespace kestrune::OpencodePlugin
