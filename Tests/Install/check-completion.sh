#!/usr/bin/env bash
# Completion of kestrune in bash, zsh and fish: check-completion.sh <bin> <source dir>. The real client
# answers; the application's automation socket is a canned listing (two tabs, three panes) and
# the daemon is the real kestrune-ptyd with one pane.
set -uo pipefail

bin=$(realpath "$1") source=$(realpath "$2")
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kestrune-completion.XXXXXX")
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; rm -rf "$scratch"' EXIT
mkdir -p "$scratch/bin" "$scratch/root"
ln -s "$bin/kestrune-cli" "$scratch/bin/kestrune"
export PATH="$scratch/bin:/usr/bin:/bin" KESTRUNE_ROOT="$scratch/root" KESTRUNE_REZU_SOCKET="$scratch/rezu.sock"
# No settings of the user's: the launch profiles offered are the built-in ones.
export XDG_CONFIG_HOME="$scratch/config"

python3 - "$scratch/root/kestrune.sock" <<'PY' &
import json, socket, sys
listing = {"workspaces": [{"id": "/w", "name": "w", "path": "/w", "selected": True, "tabs": [
    {"id": "TAB-1", "name": "Main", "panes": [{"id": "PANE-1", "kind": "claude", "status": "idle"},
                                            {"id": "PANE-2", "kind": "terminal", "status": "running"}]},
    {"id": "TAB-2", "name": "Side", "panes": [{"id": "PANE-3", "kind": "codex", "status": "done"}]}]}]}
server = socket.socket(socket.AF_UNIX)
server.bind(sys.argv[1])
server.listen(8)
while True:
    conn, _ = server.accept()
    request = json.loads(conn.makefile().readline())
    conn.sendall((json.dumps({"jsonrpc": "2.0", "id": request["id"], "result": listing}) + "\n").encode())
    conn.close()
PY
pids+=($!)
setsid "$bin/kestrune-ptyd" --socket "$KESTRUNE_REZU_SOCKET" >/dev/null 2>&1 </dev/null &
pids+=($!)
for _ in $(seq 100); do [ -S "$KESTRUNE_REZU_SOCKET" ] && [ -S "$scratch/root/kestrune.sock" ] && break; sleep 0.05; done
python3 - "$KESTRUNE_REZU_SOCKET" <<'PY' || fail "the daemon did not start its pane"
import json, socket, sys
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
s.sendall(b'{"jsonrpc":"2.0","id":1,"method":"spawn","params":{"paneID":"DAEMON-PANE","executable":"/bin/sleep","args":["60"],"env":{},"initialRows":24,"initialCols":80}}\n')
sys.exit(0 if "result" in json.loads(s.makefile().readline()) else 1)
PY
daemon=$(pgrep -f -- "--socket $KESTRUNE_REZU_SOCKET\$" | head -n 1)
[ -n "$daemon" ] && pids+=($(pgrep -P "$daemon") "$daemon")

# The words before the cursor, the word at the cursor, and what must (+) or must not (-) be offered.
cases=(
  "|li|+list"
  "||+list +send +stop-all +browser-screenshot +ps +--version +--help -usage: -kestrune -—"
  "send||+PANE-1 +PANE-2 +PANE-3 -TAB-1"
  "send|--|+--submit +--json +--help -PANE-1"
  "send PANE-1||-PANE-1 -TAB-1"
  "select-tab||+TAB-1 +TAB-2 -PANE-1"
  "rename-tab TAB-1||-TAB-1"
  "close-pane||+PANE-3"
  "kill||+DAEMON-PANE -PANE-1"
  "read-screen --lines||-PANE-1"
  "read-screen --lines 5||+PANE-2"
  "launch --profile||+claude +codex +opencode +terminal -PANE-1 -TAB-1"
  "launch --profile claude||-claude"
)

bash_offers() {
  local before=$1 current=$2
  bash --norc --noprofile -c '
    complete() { :; }
    source "$1"
    read -r -a COMP_WORDS <<<"kestrune $2"
    COMP_WORDS+=("$3")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _kestrune
    printf "%s\n" "${COMPREPLY[@]}"
  ' _ "$source/packaging/completion/kestrune.bash" "$before" "$current"
}

zsh_offers() {
  local before=$1 current=$2
  zsh -f -c '
    compadd() { [[ $1 == -- ]] && shift; print -l -- "$@"; }
    _describe() { print -l -- ${(P)${@[-1]}}; }
    _files() { print -- "<files>"; }
    words=(kestrune ${=2} "$3")
    CURRENT=${#words}
    source "$1"
  ' _ "$source/packaging/completion/_kestrune" "$before" "$current"
}

# fish's own completion machinery, with the file loaded as fish loads a vendor completion.
fish_offers() {
  local before=$1 current=$2
  fish --no-config -c 'source $argv[1]; complete -C "kestrune $argv[2] $argv[3]"' "$source/packaging/completion/kestrune.fish" \
    "$before" "$current" | cut -f1
}

for shell in bash zsh fish; do
  for case in "${cases[@]}"; do
    IFS='|' read -r before current expected <<<"$case"
    offered=$(${shell}_offers "$before" "$current" 2>&1)
    for want in $expected; do
      word=${want:1}
      if [ "${want:0:1}" = + ]; then
        grep -qxF -- "$word" <<<"$offered" || fail "$shell: 'kestrune $before $current' does not offer $word (offers: $(tr '\n' ' ' <<<"$offered"))"
      else
        grep -qxF -- "$word" <<<"$offered" && fail "$shell: 'kestrune $before $current' offers $word"
      fi
    done
  done
done
[ $failures -eq 0 ]
