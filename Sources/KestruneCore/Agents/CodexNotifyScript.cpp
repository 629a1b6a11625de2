#include "Agents/CodexNotifyScript.h"

namespace kestrune::CodexNotifyScript {

const std::string body = R"SCRIPT(#!/bin/sh
# Kestrune status for Codex: one word into the pane's status file.
[ -n "${KESTRUNE_STATUS_DIR:-}" ] || exit 0
[ -n "${KESTRUNE_PANE_ID:-}" ] || exit 0
payload="${1:-}"
case "$payload" in
  *agent-turn-complete*) printf done > "$KESTRUNE_STATUS_DIR/$KESTRUNE_PANE_ID" 2>/dev/null ;;
  *approval*|*permission*) printf blocked > "$KESTRUNE_STATUS_DIR/$KESTRUNE_PANE_ID" 2>/dev/null ;;
esac
exit 0
)SCRIPT";

}  // namespace kestrune::CodexNotifyScript
