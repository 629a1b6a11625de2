#include "Agents/AgentCommandShim.h"

#include "Agents/GrokHooksSettings.h"
#include "Agents/OpencodePlugin.h"
#include "Workspace/ShellQuoting.h"

namespace kestrune::AgentCommandShim {

namespace {

// Everything after the agent's name. Secrets (the memory token) never appear on a command line:
// curl reads its header from a 0600 file. Claude, Codex and Grok start our memory bridge, which reads
// the server's port and token at each request, so neither is in their configuration.
constexpr std::string_view kBodyBeforeGrokHooks = R"SCRIPT(
# The real program: the first one on PATH outside this shim's folder.
shim_dir=$(/usr/bin/dirname -- "$(/usr/bin/readlink -f -- "$0")")
kept=()
rest=$PATH:
while [[ -n $rest ]]; do
  entry=${rest%%:*}
  rest=${rest#*:}
  [[ -n $entry && $(/usr/bin/readlink -m -- "$entry") != "$shim_dir" ]] && kept+=("$entry")
done
kestrune_join() { local IFS=:; printf '%s' "$*"; }
export PATH=$(kestrune_join "${kept[@]}")
real=$(type -P -- "$agent" 2>/dev/null) || real=""
if [[ -z $real ]]; then
  printf '%s\n' "Kestrune: $agent not found outside $shim_dir" >&2
  exit 127
fi

# The kestrune client does the JSON, TOML and port steps; without it the agent simply starts.
[[ -x $kestrune_cli ]] || kestrune_cli=$(type -P kestrune 2>/dev/null) || kestrune_cli=""
kestrune_step() {
  [[ -n $kestrune_cli ]] && "$kestrune_cli" __shim "$@"
}

kestrune_json_value() {
  [[ -r $1 ]] || return 0
  kestrune_step json-value "$1" "$2" 2>/dev/null
}

# A TOML literal string when the text allows one (the form Codex users know), else a basic one.
kestrune_toml_literal() {
  if [[ $1 == *\'* || $1 == *$'\n'* || $1 == *$'\r'* ]]; then kestrune_toml "$1"; else printf '%s' "'$1'"; fi
}

kestrune_toml() {
  local s=$1
  s=${s//'\'/'\\'}
  s=${s//'"'/'\"'}
  s=${s//$'\n'/'\n'}
  s=${s//$'\r'/'\r'}
  s=${s//$'\t'/'\t'}
  printf '%s' "\"$s\""
}

# A JSON object from alternating keys and values, every value fully escaped.
kestrune_json_object() {
  kestrune_step json-object "$@" 2>/dev/null
}

close_task() {
  local close_body
  close_body=$(kestrune_json_object project "$project" workspace "$cwd" title "$title" body "$2" status "$1" \
    agent "$agent" pane_id "${KESTRUNE_PANE_ID:-}" pane_name "${KESTRUNE_PANE_NAME:-}" \
    tab_id "${KESTRUNE_TAB_ID:-}" summary "$2") || return 0
  kestrune_post "$base/launch-task/$task_id/close" "$close_body" >/dev/null 2>&1
}

memory_config=${KESTRUNE_MEMORY_CONFIG:-}
[[ -n $memory_config ]] || memory_config="${XDG_DATA_HOME:-$HOME/.local/share}/Kestrune/memory-server.json"
port=$(kestrune_json_value "$memory_config" port)
token=$(kestrune_json_value "$memory_config" token)
[[ $port =~ ^[1-9][0-9]{0,4}$ ]] && (( port <= 65535 )) || port=""

if [[ $agent == grok ]]; then
  grok_dir="$HOME/.grok"
  grok_config="$grok_dir/config.toml"
  mkdir -p "$grok_dir" 2>/dev/null
  [[ -e $grok_config ]] || (umask 077; : >> "$grok_config") 2>/dev/null
  # An installed tree on PATH leaves ~/.local/bin empty: then the server is found on PATH.
  grok_mcp="$HOME/.local/bin/kestrune-mcp"
  [[ -x $grok_mcp ]] || grok_mcp=kestrune-mcp
  # The servers missing from the parsed file are added; the user's text stays as it is.
  if [[ -n $port && -n $token ]]; then
    kestrune_step grok-config "$grok_config" "$grok_mcp" "$memory_config"
  else
    kestrune_step grok-config "$grok_config" "$grok_mcp"
  fi
  mkdir -p "$grok_dir/hooks" 2>/dev/null
  if [[ ! -e $grok_dir/hooks/kestrune.json ]]; then
    printf '%s\n' )SCRIPT";

constexpr std::string_view kBodyBeforeOpencodePlugin = R"SCRIPT( > "$grok_dir/hooks/kestrune.json" 2>/dev/null
  fi
fi

# opencode's status plugin, written at its first launch from Kestrune; afterwards only a plugin an
# earlier release wrote (known by its digest) is replaced, one the user wrote or changed stays.
if [[ $agent == opencode ]]; then
  opencode_plugin="${XDG_CONFIG_HOME:-$HOME/.config}/opencode/plugin"
  opencode_earlier=)SCRIPT";

constexpr std::string_view kBodyOpencodePluginCheck = R"SCRIPT(
  opencode_digest=""
  if [[ -f $opencode_plugin/kestrune.js ]]; then
    opencode_digest=$(sha256sum < "$opencode_plugin/kestrune.js" 2>/dev/null) || opencode_digest=""
    opencode_digest=${opencode_digest%% *}
  fi
  if [[ ! -e $opencode_plugin/kestrune.js ]] || [[ -n $opencode_digest && " $opencode_earlier " == *" $opencode_digest "* ]]; then
    (
      umask 077
      mkdir -p "$opencode_plugin" && printf '%s' )SCRIPT";

constexpr std::string_view kBodyAfterOpencodePlugin = R"SCRIPT( > "$opencode_plugin/kestrune.js.$$" &&
        mv -f -- "$opencode_plugin/kestrune.js.$$" "$opencode_plugin/kestrune.js"
    ) 2>/dev/null
  fi
fi

# Status settings the command line lacks; one already given always wins.
status_args=()
joined="$*"
case $agent in
  claude)
    if [[ -n ${KESTRUNE_CLAUDE_SETTINGS:-} && $joined != *--settings* ]]; then
      status_args+=(--settings "$KESTRUNE_CLAUDE_SETTINGS")
    fi
    ;;
  codex)
    if [[ -n ${KESTRUNE_CODEX_NOTIFY:-} && $joined != *notify=* ]]; then
      status_args+=(-c "notify=[$(kestrune_toml_literal "$KESTRUNE_CODEX_NOTIFY")]")
    fi
    if [[ ${KESTRUNE_QUIET_AGENTS:-} == 1 && $joined != *hide_agent_reasoning* ]]; then
      status_args+=(-c hide_agent_reasoning=true)
    fi
    ;;
esac

# Without a reachable memory server the agent simply replaces the shim.
if [[ -z $port || -z $token ]] || ! kestrune_step reachable "$port" >/dev/null 2>&1; then
  exec "$real" "${status_args[@]}" "$@"
fi

cwd=$(pwd -P)
# A linked worktree's agent shares the memory of the checkout the worktree belongs to, at the
# same place inside it.
project=$cwd
if [[ -x /usr/bin/git ]]; then
  git_paths=$(/usr/bin/git -C "$cwd" rev-parse --path-format=absolute --git-dir --git-common-dir --show-toplevel 2>/dev/null) || git_paths=""
  if [[ -n $git_paths ]]; then
    { read -r git_dir; read -r git_common; read -r git_top; } <<< "$git_paths"
    if [[ -n $git_top && $git_dir != "$git_common" && ${git_common##*/} == .git && ( $cwd == "$git_top" || $cwd == "$git_top"/* ) ]]; then
      main_top=$(/usr/bin/readlink -f -- "${git_common%/.git}")
      [[ -d $main_top ]] && project=$main_top${cwd#"$git_top"}
    fi
  fi
fi
base="http://127.0.0.1:$port"
title="$agent in $cwd"
secret_dir=$(mktemp -d "${TMPDIR:-/tmp}/kestrune-shim.XXXXXX" 2>/dev/null) || secret_dir=""
trap '[[ -n $secret_dir ]] && rm -rf -- "$secret_dir"' EXIT
header_file=""
if [[ -n $secret_dir ]]; then
  header_file="$secret_dir/authorization"
  (umask 077; printf '%s\n' "Authorization: Bearer $token" > "$header_file")
fi

kestrune_post() {
  [[ -n $header_file ]] || return 1
  printf '%s' "$2" | /usr/bin/curl -fsS -m 2 -H "@$header_file" -H 'Content-Type: application/json' \
    -X POST --data-binary @- -- "$1" 2>/dev/null
}

open_body=$(kestrune_json_object project "$project" workspace "$cwd" title "$title" \
  body "Started from Kestrune terminal shim" agent "$agent" pane_id "${KESTRUNE_PANE_ID:-}" \
  pane_name "${KESTRUNE_PANE_NAME:-}" tab_id "${KESTRUNE_TAB_ID:-}" summary "$title")
answer=""
[[ -n $open_body ]] && answer=$(kestrune_post "$base/launch-task" "$open_body") || answer=""
task_id=""
if [[ -n $answer ]]; then
  task_id=$(printf '%s' "$answer" | kestrune_step member id 2>/dev/null)
fi
# The id becomes part of a URL path: only plain ids are used.
[[ $task_id == *[^A-Za-z0-9._:-]* ]] && task_id=""

if [[ -n $task_id ]]; then
  preflight="MEMORY PREFLIGHT REQUIRED
Kestrune terminal shim created active memory task \"$task_id\".
Before doing any other work:
1. Call memory_bootstrap for project \"$project\".
2. Use its curated memory as standing context. If active or blocked tasks may conflict, inspect details with memory_search before changing files.
3. Use session_search only when bootstrap awareness or the user task points to relevant prior transcript details.
Kestrune terminal shim will close memory task \"$task_id\" when this command exits."
else
  preflight="MEMORY PREFLIGHT REQUIRED
Before doing any other work:
1. Call memory_bootstrap for project \"$project\".
2. Use its curated memory as standing context. If active or blocked tasks may conflict, inspect details with memory_search before changing files.
3. Use session_search only when bootstrap awareness or the user task points to relevant prior transcript details.
4. Call memory_store with type \"task\", status \"active\", project \"$project\", and a short body for this session.
When finished, close that task with memory_supersede using status \"done\"."
fi

print_mode=0
for arg in "$@"; do
  [[ $arg == -p || $arg == --print ]] && print_mode=1
done

outcome=0
case $agent in
  claude)
    mcp_file="$secret_dir/mcp-config.json"
    agent_args=("${status_args[@]}")
    if (umask 077; kestrune_step claude-mcp-config "$memory_config" > "$mcp_file") 2>/dev/null; then
      agent_args+=("--mcp-config=$mcp_file")
    fi
    agent_args+=("$@")
    (( print_mode )) || agent_args+=("$preflight")
    "$real" "${agent_args[@]}"
    outcome=$?
    ;;
  codex)
    memory_args=()
    if bridge=$(kestrune_step memory-bridge 2>/dev/null) && [[ -n $bridge ]]; then
      memory_args=(-c "mcp_servers.memory.command=$(kestrune_toml "$bridge")"
        -c "mcp_servers.memory.args=[\"--memory\",$(kestrune_toml "$memory_config")]")
    fi
    "$real" "${status_args[@]}" "${memory_args[@]}" "$@" "$preflight"
    outcome=$?
    ;;
  opencode)
    "$real" "$@" --prompt "$preflight"
    outcome=$?
    ;;
  kimi)
    if [[ -d $HOME/.kimi-code ]]; then
      agents_md="$HOME/.kimi-code/AGENTS.md"
      if ! /usr/bin/grep -qF 'KESTRUNE-MEMORY-PREFLIGHT v1' "$agents_md" 2>/dev/null; then
        printf '%s\n' '<!-- KESTRUNE-MEMORY-PREFLIGHT v1 -->
# Kestrune shared memory

If `memory_bootstrap` and other `memory_*` MCP tools are available in this session:

MEMORY PREFLIGHT REQUIRED — at session start, before any other work:
1. Call `memory_bootstrap` with `project` set to the working directory.
2. Use its curated memory, conventions, and task awareness as standing context. If active or blocked tasks may conflict, inspect details with `memory_search` before changing files.
3. While working, store durable non-obvious findings (decisions, gotchas, conventions) with `memory_store`; before finishing, record what a future agent must know.

If the memory tools are not available, skip this section entirely.
<!-- /KESTRUNE-MEMORY-PREFLIGHT -->' >> "$agents_md" 2>/dev/null
      fi
      mcp_command="$HOME/.local/bin/kestrune-mcp"
      [[ -x $mcp_command ]] || mcp_command=kestrune-mcp
      mcp_json="$HOME/.kimi-code/mcp.json"
      if ! /usr/bin/grep -qF kestrune-mcp "$mcp_json" 2>/dev/null; then
        [[ -e $mcp_json ]] || printf '%s' '{"mcpServers":{}}' > "$mcp_json" 2>/dev/null
        kestrune_step kimi-config "$mcp_json" "$mcp_command"
      fi
    fi
    "$real" "$@"
    outcome=$?
    ;;
  grok)
    "$real" "$@"
    outcome=$?
    ;;
  *)
    printf '%s\n' "Kestrune: unsupported shim $agent" >&2
    exit 127
    ;;
esac

if [[ -n $task_id ]]; then
  if (( outcome == 0 )); then
    close_status=done
    close_text="Finished in Kestrune terminal shim"
  else
    close_status=abandoned
    close_text="Stopped before completion in Kestrune terminal shim"
  fi
  close_task "$close_status" "$close_text"
fi
exit $outcome
)SCRIPT";

}  // namespace

std::string body(std::string_view command, std::string_view client) {
    std::string text = "#!/bin/bash\nset -u\nagent=\"" + std::string(command) + "\"\nkestrune_cli=" + shellQuoted(client) + "\n";
    text += kBodyBeforeGrokHooks;
    text += shellQuoted(GrokHooksSettings::settingsJSON());
    text += kBodyBeforeOpencodePlugin;
    std::string digests;
    for (const auto& digest : OpencodePlugin::earlierDigests()) digests += (digests.empty() ? "" : " ") + digest;
    text += shellQuoted(digests);
    text += kBodyOpencodePluginCheck;
    text += shellQuoted(OpencodePlugin::body);
    text += kBodyAfterOpencodePlugin;
    return text;
}

}  // namespace kestrune::AgentCommandShim
