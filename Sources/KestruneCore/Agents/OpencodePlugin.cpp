#include "Agents/OpencodePlugin.h"

namespace kestrune::OpencodePlugin {

const std::string body = R"SCRIPT(// Kestrune status for opencode: one word into the pane's status file.
const fs = require("fs");
const path = require("path");
const statusDir = process.env.KESTRUNE_STATUS_DIR || "";
const paneID = process.env.KESTRUNE_PANE_ID || "";

function writeStatus(word) {
  if (!statusDir || !paneID) return;
  try {
    fs.writeFileSync(path.join(statusDir, paneID), word);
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

std::filesystem::path pluginURL(const std::filesystem::path& home) {
    return home / ".config" / "opencode" / "plugin" / "kestrune.js";
}

Result<void, FileError> install(const std::filesystem::path& home) { return files::writeAtomically(pluginURL(home), body); }

}  // namespace kestrune::OpencodePlugin
