/*
 * Builds a shell script as one string, with the title prompt spliced in twice. The script takes
 * its payload from the first argument, writes the session report first and the status word second,
 * and does neither when the status folder or pane id is unset.
 */
#include "Agents/CodexNotifyScript.h"

#include "Agents/AgentSessionReport.h"

namespace kestrune::CodexNotifyScript {

// The prompt lands inside single quotes in a case pattern, so it must hold no single quote. The
// title patterns stand first because case runs only the first match.
const std::string body = std::string(R"SCRIPT(#!/bin/sh
# Kestrune status for Codex: one word into the pane's status file.
[ -n "${KESTRUNE_STATUS_DIR:-}" ] || exit 0
[ -n "${KESTRUNE_PANE_ID:-}" ] || exit 0
payload="${1:-}"
# A turn's end names the pane's session (its thread), handed over whole before the status, after
# the pane's token; the title side request runs on a thread of its own.
if [ -n "${KESTRUNE_SESSION_DIR:-}" ]; then
  case "$payload" in
    *')SCRIPT") + std::string(AgentSessionReport::codexTitlePrompt) + R"SCRIPT('*) ;;
    *agent-turn-complete*)
      f="$KESTRUNE_SESSION_DIR/.$KESTRUNE_PANE_ID.$$"
      { printf '%s\n%s' "${KESTRUNE_STATUS_TOKEN:-}" "$payload" > "$f" && mv -f "$f" "$KESTRUNE_SESSION_DIR/$KESTRUNE_PANE_ID"; } 2>/dev/null || rm -f "$f" ;;
  esac
fi
# The pane's token after the word: only this pane's environment holds it.
token="${KESTRUNE_STATUS_TOKEN:+ $KESTRUNE_STATUS_TOKEN}"
case "$payload" in
  # codex's own side request for a thread title ends no turn of the pane's.
  *'"input-messages":[")SCRIPT" + std::string(AgentSessionReport::codexTitlePrompt) + R"SCRIPT('*) ;;
  *agent-turn-complete*) printf 'done%s' "$token" > "$KESTRUNE_STATUS_DIR/$KESTRUNE_PANE_ID" 2>/dev/null ;;
  *approval*|*permission*) printf 'blocked%s' "$token" > "$KESTRUNE_STATUS_DIR/$KESTRUNE_PANE_ID" 2>/dev/null ;;
esac
exit 0
)SCRIPT";

}  // namespace kestrune::CodexNotifyScript
