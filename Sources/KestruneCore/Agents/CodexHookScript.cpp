#include "Agents/CodexHookScript.h"

namespace kestrune::CodexHookScript {

// Nothing on standard output: codex would read it as the hook's decision.
const std::string body = R"SCRIPT(#!/bin/sh
# Kestrune status for Codex from its lifecycle hooks: one word into the pane's status file; at a
# session's start the hook's input, which names the session, into the pane's session report.
if [ "${1:-}" = session ] && [ -n "${KESTRUNE_SESSION_DIR:-}" ] && [ -n "${KESTRUNE_PANE_ID:-}" ]; then
  # Moved in whole, after the pane's token, as claude's SessionStart hook hands its own over.
  f="$KESTRUNE_SESSION_DIR/.$KESTRUNE_PANE_ID.$$"
  { { printf '%s\n' "${KESTRUNE_STATUS_TOKEN:-}" && cat; } > "$f" && mv -f "$f" "$KESTRUNE_SESSION_DIR/$KESTRUNE_PANE_ID"; } 2>/dev/null || rm -f "$f"
fi
cat > /dev/null
[ -n "${KESTRUNE_STATUS_DIR:-}" ] || exit 0
[ -n "${KESTRUNE_PANE_ID:-}" ] || exit 0
# The pane's token after the word: only this pane's environment holds it.
token="${KESTRUNE_STATUS_TOKEN:+ $KESTRUNE_STATUS_TOKEN}"
case "${1:-}" in
  running|blocked|done) printf '%s%s' "$1" "$token" > "$KESTRUNE_STATUS_DIR/$KESTRUNE_PANE_ID" 2>/dev/null ;;
esac
exit 0
)SCRIPT";

}  // namespace kestrune::CodexHookScript
