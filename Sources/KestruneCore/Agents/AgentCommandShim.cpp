#include "Agents/AgentCommandShim.h"

#include "Agents/GrokHooksSettings.h"
#include "Agents/OpencodePlugin.h"
#include "Workspace/ShellQuoting.h"

namespace kestrune::AgentCommandShim {

namespace {

// Everything after the agent's name. Secrets (the memory token) never appear on a command line:
// curl reads its header from a 0600 file, Claude its MCP configuration from one, and the MCP
// bridges of Codex and Grok take the header from their environment (mcp-remote expands ${VAR}).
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

kestrune_json_value() {
  [[ -r $1 ]] || return 0
  /usr/bin/python3 - "$1" "$2" 2>/dev/null <<'PY'
import json, sys
try:
    value = json.load(open(sys.argv[1], encoding="utf-8")).get(sys.argv[2])
except Exception:
    sys.exit(0)
if value is None or isinstance(value, (bool, dict, list)):
    sys.exit(0)
if isinstance(value, float) and value.is_integer():
    value = int(value)
sys.stdout.write(str(value))
PY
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
  /usr/bin/python3 -c 'import json, sys
a = sys.argv[1:]
sys.stdout.write(json.dumps(dict(zip(a[0::2], a[1::2])), ensure_ascii=False))' "$@" 2>/dev/null
}

# One JSON string; the keys of the payloads stay literal, every value goes through this.
kestrune_json_string() {
  /usr/bin/python3 -c 'import json, sys
sys.stdout.write(json.dumps(sys.argv[1], ensure_ascii=False))' "$1" 2>/dev/null || printf '%s' '""'
}

close_task() {
  local close_body="{\"project\":$(kestrune_json_string "$cwd"),\"workspace\":$(kestrune_json_string "$cwd"),\"title\":$(kestrune_json_string "$title"),\"body\":$(kestrune_json_string "$2"),\"status\":$(kestrune_json_string "$1"),\"agent\":$(kestrune_json_string "$agent"),\"pane_id\":$(kestrune_json_string "${KESTRUNE_PANE_ID:-}"),\"pane_name\":$(kestrune_json_string "${KESTRUNE_PANE_NAME:-}"),\"tab_id\":$(kestrune_json_string "${KESTRUNE_TAB_ID:-}"),\"summary\":$(kestrune_json_string "$2")}"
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
  count=$(/usr/bin/grep -Ec 'mcp_servers\.kestrune|^[[:space:]]*kestrune[[:space:]]*=' "$grok_config" 2>/dev/null)
  if [[ $count == 0 ]]; then
    # An installed tree on PATH leaves ~/.local/bin empty: then the server is found on PATH.
    grok_mcp="$HOME/.local/bin/kestrune-mcp"
    [[ -x $grok_mcp ]] || grok_mcp=kestrune-mcp
    {
      printf '%s\n' ""
      printf '%s\n' "# Kestrune managed — automation MCP (safe to delete this whole block to opt out)"
      printf '%s\n' "[mcp_servers.kestrune]"
      printf '%s\n' "command = $(kestrune_toml "$grok_mcp")"
    } >> "$grok_config" 2>/dev/null
  fi
  count=$(/usr/bin/grep -Ec 'mcp_servers\.memory|^[[:space:]]*memory[[:space:]]*=' "$grok_config" 2>/dev/null)
  if [[ -n $port && -n $token && $count == 0 ]]; then
    chmod 600 "$grok_config" 2>/dev/null
    {
      printf '%s\n' ""
      printf '%s\n' "# Kestrune managed — shared memory MCP (safe to delete this whole block to opt out)"
      printf '%s\n' "[mcp_servers.memory]"
      printf '%s\n' "command = \"npx\""
      printf '%s\n' "args = [\"-y\", \"mcp-remote\", $(kestrune_toml "http://127.0.0.1:$port/mcp"), \"--header\", \"Authorization:\${KESTRUNE_MEMORY_AUTHORIZATION}\"]"
      printf '%s\n' "env = { KESTRUNE_MEMORY_AUTHORIZATION = $(kestrune_toml "Bearer $token") }"
    } >> "$grok_config" 2>/dev/null
  fi
  mkdir -p "$grok_dir/hooks" 2>/dev/null
  if [[ ! -e $grok_dir/hooks/kestrune.json ]]; then
    printf '%s\n' )SCRIPT";

constexpr std::string_view kBodyBeforeOpencodePlugin = R"SCRIPT( > "$grok_dir/hooks/kestrune.json" 2>/dev/null
  fi
fi

# opencode's status plugin, written at its first launch from Kestrune and left alone afterwards.
if [[ $agent == opencode ]]; then
  opencode_plugin="${XDG_CONFIG_HOME:-$HOME/.config}/opencode/plugin"
  if [[ ! -e $opencode_plugin/kestrune.js ]]; then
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
if [[ -z $port || -z $token ]] || ! /usr/bin/nc -z -w 1 127.0.0.1 "$port" >/dev/null 2>&1; then
  exec "$real" "${status_args[@]}" "$@"
fi

cwd=$(pwd -P)
base="http://127.0.0.1:$port"
mcp_url="$base/mcp"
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

open_body=$(kestrune_json_object project "$cwd" workspace "$cwd" title "$title" \
  body "Started from Kestrune terminal shim" agent "$agent" pane_id "${KESTRUNE_PANE_ID:-}" \
  pane_name "${KESTRUNE_PANE_NAME:-}" tab_id "${KESTRUNE_TAB_ID:-}" summary "$title")
answer=""
[[ -n $open_body ]] && answer=$(kestrune_post "$base/launch-task" "$open_body") || answer=""
task_id=""
if [[ -n $answer ]]; then
  task_id=$(printf '%s' "$answer" | /usr/bin/python3 -c 'import json, sys
try:
    value = json.load(sys.stdin).get("id")
except Exception:
    sys.exit(0)
if value is not None and not isinstance(value, (bool, dict, list)):
    sys.stdout.write(str(value))' 2>/dev/null)
fi
# The id becomes part of a URL path: only plain ids are used.
[[ $task_id == *[^A-Za-z0-9._:-]* ]] && task_id=""

if [[ -n $task_id ]]; then
  preflight="MEMORY PREFLIGHT REQUIRED
Kestrune terminal shim created active memory task \"$task_id\".
Before doing any other work:
1. Call memory_bootstrap for project \"$cwd\".
2. Use its curated memory as standing context. If active or blocked tasks may conflict, inspect details with memory_search before changing files.
3. Use session_search only when bootstrap awareness or the user task points to relevant prior transcript details.
Kestrune terminal shim will close memory task \"$task_id\" when this command exits."
else
  preflight="MEMORY PREFLIGHT REQUIRED
Before doing any other work:
1. Call memory_bootstrap for project \"$cwd\".
2. Use its curated memory as standing context. If active or blocked tasks may conflict, inspect details with memory_search before changing files.
3. Use session_search only when bootstrap awareness or the user task points to relevant prior transcript details.
4. Call memory_store with type \"task\", status \"active\", project \"$cwd\", and a short body for this session.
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
    (umask 077; KESTRUNE_SHIM_URL="$mcp_url" KESTRUNE_SHIM_TOKEN="$token" /usr/bin/python3 -c 'import json, os, sys
sys.stdout.write(json.dumps({"mcpServers": {"memory": {"type": "http", "url": os.environ["KESTRUNE_SHIM_URL"],
    "headers": {"Authorization": "Bearer " + os.environ["KESTRUNE_SHIM_TOKEN"]}}}}))' > "$mcp_file") 2>/dev/null
    agent_args=("${status_args[@]}" "--mcp-config=$mcp_file" "$@")
    (( print_mode )) || agent_args+=("$preflight")
    "$real" "${agent_args[@]}"
    outcome=$?
    ;;
  codex)
    KESTRUNE_MEMORY_AUTH="Bearer $token" "$real" "${status_args[@]}" \
      -c 'mcp_servers.memory.command="npx"' \
      -c "mcp_servers.memory.args=[\"-y\",\"mcp-remote\",$(kestrune_toml "$mcp_url"),\"--header\",\"Authorization:\${KESTRUNE_MEMORY_AUTH}\"]" \
      -c 'mcp_servers.memory.env_vars=["KESTRUNE_MEMORY_AUTH"]' \
      "$@" "$preflight"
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
        /usr/bin/python3 - "$mcp_json" "$mcp_command" 2>/dev/null <<'PY'
import json, os, sys
path, command = sys.argv[1], sys.argv[2]
with open(path, encoding="utf-8") as f:
    config = json.load(f)
servers = config.setdefault("mcpServers", {})
if "kestrune" not in servers:
    servers["kestrune"] = {"transport": "stdio", "command": command, "args": []}
    with open(path + ".tmp", "w", encoding="utf-8") as f:
        json.dump(config, f)
    os.replace(path + ".tmp", path)
PY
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

std::string body(std::string_view command) {
    std::string text = "#!/bin/bash\nset -u\nagent=\"" + std::string(command) + "\"\n";
    text += kBodyBeforeGrokHooks;
    text += shellQuoted(GrokHooksSettings::settingsJSON());
    text += kBodyBeforeOpencodePlugin;
    text += shellQuoted(OpencodePlugin::body);
    text += kBodyAfterOpencodePlugin;
    return text;
}

}  // namespace kestrune::AgentCommandShim
