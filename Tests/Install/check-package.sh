#!/usr/bin/env bash
# The Debian package: check-package.sh build|system <build> <outdir>.
#   build   makes the package of <build> with cpack into <outdir> and checks it: lintian finds no
#           error, and what lintian does not look at holds (dependencies, sizes, files).
#   system  installs that package with apt-get, runs the installed application, removes the
#           package with running and idle daemons about, and purges it: nothing of it is left.
#           It changes the machine, so it runs only as root with KESTRUNE_TEST_SYSTEM_PACKAGE=1
#           (a CI container); otherwise it is skipped (status 77).
#   removal runs the package's removal script on a system without procps: in a private PID and
#           mount namespace whose /usr/lib holds the package's programs and whose /usr/bin and
#           /usr/sbin lack procps' programs, with an idle daemon and one that runs the real codex
#           and a shell. It changes nothing outside; it needs root for the namespace and the
#           pinned codex (skipped otherwise, 77; under CI=true a missing codex fails).
set -uo pipefail

step=$1 build=$(realpath "$2") out=$3
source=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$out"
out=$(realpath "$out")
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }

the_package() { ls "$out"/kestrune_*.deb 2>/dev/null | head -n 1; }

check_build() {
  rm -f "$out"/kestrune_*.deb
  if ! (cd "$out" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1); then
    cat "$out/cpack.log" >&2
    fail "cpack failed"
    return
  fi
  local deb
  deb=$(the_package)
  [ -n "$deb" ] || { fail "cpack made no package in $out"; return; }
  echo "package: $deb"

  local tags
  tags=$(lintian --fail-on none --display-level '>=warning' --tag-display-limit 0 "$deb" 2>&1)
  [ -z "$tags" ] || echo "$tags"
  grep -q '^E: ' <<<"$tags" && fail "lintian reports errors"
  # A hardened build must show it; only the fortify check may find nothing to fortify.
  if [ "$(cache_value KESTRUNE_HARDENING)" != OFF ]; then
    grep -E ' hardening-no-(pie|relro|bindnow)' <<<"$tags" && fail "lintian finds programs without hardening"
  fi

  local control
  control=$(dpkg-deb -f "$deb")
  local depends
  depends=$(dpkg-deb -f "$deb" Depends)
  grep -qE 'libc6 \(>= [0-9.]+\)' <<<"$depends" || fail "Depends has no libc6 version from dpkg-shlibdeps: $depends"
  grep -qE 'libqt6core6 \(>= ' <<<"$depends" || fail "Depends has no versioned Qt from dpkg-shlibdeps: $depends"
  for program in git openssh-client curl qml6-module-qtquick fonts-material-design-icons-iconfont; do
    grep -qE "(^|, )$program(,| |$)" <<<"$depends" || fail "Depends lacks $program"
  done
  # The client does the scripts' JSON, TOML and port steps: no interpreter or netcat is needed.
  for program in python3 netcat-openbsd; do
    grep -qE "(^|, )$program(,| |$)" <<<"$depends" && fail "Depends still requires $program: $depends"
  done
  grep -qE '^Homepage: https://' <<<"$control" || fail "the control file has no Homepage"
  # Panes and agents run in the user's login shell, whichever it is.
  grep -qE "(^|, )zsh(,| |$)" <<<"$depends" && fail "Depends still requires zsh: $depends"
  # The voice's libraries are opened by name on first use, so dpkg-shlibdeps cannot see them; the
  # voice says what it lacks without them or the model.
  local recommends
  recommends=$(dpkg-deb -f "$deb" Recommends)
  for program in libespeak-ng1 libpocketsphinx3 pocketsphinx-en-us; do
    grep -qE "(^|, )$program( \(>= [^)]+\))?(,|$)" <<<"$recommends" || fail "Recommends lacks $program: $recommends"
    grep -qE "(^|, )$program(,| |$)" <<<"$depends" && fail "Depends requires $program: $depends"
  done
  # The one library is private to /usr/lib/kestrune: no ldconfig call, no script that only makes one.
  dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -qE '(^|/)(postinst|postrm)$' && fail "the package has a postinst or postrm"
  grep -qE '^Maintainer: .+ <[^@> ]+@[^> ]+>$' <<<"$control" || fail "the Maintainer has no address: $(dpkg-deb -f "$deb" Maintainer)"

  # Installed-Size: the files' sizes in KiB, as dpkg counts them (each file rounded up).
  local declared counted
  declared=$(dpkg-deb -f "$deb" Installed-Size)
  counted=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { kib += int(($3 + 1023) / 1024) } END { print kib }')
  if [ -z "$declared" ] || [ "$declared" -lt $((counted * 95 / 100)) ] || [ "$declared" -gt $((counted * 105 / 100 + 16)) ]; then
    fail "Installed-Size is $declared KiB; the files take $counted KiB"
  fi

  local contents
  contents=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
  for file in ./usr/share/doc/kestrune/copyright ./usr/share/doc/kestrune/changelog.gz \
      ./usr/share/man/man1/kestrune.1.gz ./usr/share/man/man1/kestrune-ptyd.1.gz \
      ./usr/share/man/man1/kestrune-mcp.1.gz ./usr/share/man/man1/Kestrune.1.gz \
      ./usr/share/bash-completion/completions/kestrune ./usr/share/zsh/vendor-completions/_kestrune \
      ./usr/share/fish/vendor_completions.d/kestrune.fish ./usr/share/lintian/overrides/kestrune; do
    grep -qxF "$file" <<<"$contents" || fail "the package has no $file"
  done
  grep -E '/\.(npmignore|eslintrc[^/]*|nycrc|github/.*)$' <<<"$contents" && fail "development files of npm packages are packaged"

  local tree=$out/contents
  rm -rf "$tree"
  dpkg-deb -x "$deb" "$tree"
  local closed
  closed=$(find "$tree" -type d ! -perm -0555)
  [ -z "$closed" ] || fail "folders others cannot enter: $closed"
  local node=$tree/usr/lib/kestrune/Resources/node
  [ -x "$node" ] || fail "no Node.js runtime in the package"
  if readelf -S "$node" 2>/dev/null | grep -qE '\.symtab|\.debug_'; then fail "the bundled node is not stripped"; fi
  "$node" --version >/dev/null 2>&1 || fail "the bundled node does not run once stripped"
  grep -q '^License: Node.js' "$tree/usr/share/doc/kestrune/copyright" || fail "the copyright file lacks the Node.js licence"
  grep -q 'mcp-remote/node_modules/express/' "$tree/usr/share/doc/kestrune/copyright" || fail "the copyright file lacks the npm packages"
  # Every page reads without a warning from man.
  for page in "$tree"/usr/share/man/man1/*.1.gz; do
    local warnings
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
  done
  rm -rf "$tree"
}

# --- system ---------------------------------------------------------------------------------------

started=()
scratch=""
stop_started() {
  local pid
  for pid in "${started[@]}"; do kill -KILL "$pid" 2>/dev/null; done
  started=()
}

# Starts the installed daemon on socket $1 and waits for it to listen.
start_daemon() {
  setsid /usr/lib/kestrune/kestrune-ptyd --socket "$1" >/dev/null 2>&1 < /dev/null &
  local started_pid=$!
  # As long as it runs: a busy machine may take its time to load it.
  for _ in $(seq 1200); do [ -S "$1" ] || ! kill -0 "$started_pid" 2>/dev/null && break; sleep 0.05; done
  pgrep -f -- "--socket $1\$" | head -n 1
}

# One JSON-RPC request to the daemon on socket $1.
daemon_call() {
  python3 - "$1" "$2" <<'PY'
import json, socket, sys
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
s.sendall((sys.argv[2] + "\n").encode())
print(s.makefile().readline().strip())
PY
}

check_system() {
  if [ "$(id -u)" -ne 0 ] || [ "${KESTRUNE_TEST_SYSTEM_PACKAGE:-}" != 1 ]; then
    echo "skipped: installs into the system (root and KESTRUNE_TEST_SYSTEM_PACKAGE=1 only)"
    exit 77
  fi
  local deb
  deb=$(the_package)
  [ -n "$deb" ] || { fail "no package in $out (the build step makes it)"; return; }
  if dpkg-query -W -f='${Status}' kestrune 2>/dev/null | grep -q 'ok installed'; then
    fail "kestrune is installed already; this check needs a system without it"
    return
  fi
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/kestrune-system.XXXXXX")
  trap 'stop_started; rm -rf "$scratch"' EXIT

  if ! DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >"$scratch/install.log" 2>&1; then
    cat "$scratch/install.log" >&2
    fail "apt-get install $deb failed"
    return
  fi
  dpkg -L kestrune | sort >"$scratch/files"

  mkdir -p "$scratch/home" "$scratch/run"
  chmod 700 "$scratch/run"
  : >"$scratch/home/.zshrc"
  local menu
  menu=$(env -i HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run" PATH=/usr/bin:/bin LANG=C.UTF-8 \
    QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software /usr/bin/Kestrune --self-test-menu 2>"$scratch/menu.log")
  [ "$menu" = "menu self-test passed" ] || fail "/usr/bin/Kestrune --self-test-menu: $menu $(cat "$scratch/menu.log")"
  [ -z "$(ls -A "$scratch/home" | grep -v '^.zshrc$')" ] || fail "the self-test wrote into the home: $(ls -A "$scratch/home")"
  /usr/bin/kestrune --version | grep -q '^kestrune ' || fail "/usr/bin/kestrune --version"
  man -w kestrune >/dev/null 2>&1 || fail "man finds no kestrune page"

  # Removal: the idle daemon is stopped, the one running an agent is left with its agent.
  local idle busy agent answer
  idle=$(start_daemon "$scratch/idle.sock")
  busy=$(start_daemon "$scratch/busy.sock")
  started+=($idle $busy)
  answer=$(daemon_call "$scratch/busy.sock" '{"jsonrpc":"2.0","id":1,"method":"spawn","params":{"paneID":"agent","executable":"/bin/sleep","args":["600"],"env":{},"initialRows":24,"initialCols":80}}')
  grep -q '"result"' <<<"$answer" || fail "the daemon did not start the agent: $answer"
  agent=$(pgrep -P "$busy" | head -n 1)
  [ -n "$agent" ] || fail "no agent under the busy daemon"
  local removal
  removal=$(DEBIAN_FRONTEND=noninteractive apt-get purge -y kestrune 2>&1)
  for _ in $(seq 50); do kill -0 "$idle" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$idle" 2>/dev/null && fail "the idle daemon was left running"
  kill -0 "$busy" 2>/dev/null || fail "the daemon that runs an agent was stopped"
  [ -n "$agent" ] && { kill -0 "$agent" 2>/dev/null || fail "the agent was killed by the removal"; }
  # The way it names still exists once the package is gone, and ends the daemon with its agents.
  local named
  named=$(grep -o "run \`[^\`]*\`" <<<"$removal" | grep -F "$busy" | head -n 1 | sed 's/^run `//; s/`$//')
  if [ -z "$named" ]; then
    fail "the removal does not say how to end the daemon it left: $removal"
  else
    sh -c "$named" || fail "'$named', named by the removal, failed"
    for _ in $(seq 100); do kill -0 "$busy" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$busy" 2>/dev/null && fail "'$named', named by the removal, left the daemon running"
    for _ in $(seq 100); do kill -0 "$agent" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$agent" 2>/dev/null && fail "'$named', named by the removal, left its agent running"
  fi

  # Nothing of the package is left.
  if dpkg-query -W -f='${Status}' kestrune 2>/dev/null | grep -q 'installed'; then fail "kestrune is still known to dpkg"; fi
  local left
  left=$(while read -r f; do [ -e "$f" ] && [ ! -d "$f" ] && echo "$f"; done <"$scratch/files")
  [ -z "$left" ] || fail "files left after purge: $left"
  for dir in /usr/lib/kestrune /usr/share/doc/kestrune; do
    [ -e "$dir" ] && fail "$dir is left after purge"
  done
}

# --- removal --------------------------------------------------------------------------------------

check_removal() {
  if [ "$(id -u)" -ne 0 ] || ! unshare --pid --fork --mount-proc --mount true 2>/dev/null; then
    echo "skipped: needs root for a private PID and mount namespace"
    exit 77
  fi
  local deb
  deb=$(the_package)
  [ -n "$deb" ] || { fail "no package in $out (the build step makes it)"; return; }
  local codex
  codex="$(cache_value KESTRUNE_AGENTS_DIR)/codex-$(sed -n 's|^@openai/codex ||p' "$source/scripts/agent-pins")"
  codex="$codex/node_modules/.bin/codex"
  if [ ! -x "$codex" ]; then
    [ "${CI:-}" = true ] && { fail "no pinned codex at $codex (scripts/setup installs it)"; return; }
    echo "skipped: no pinned codex at $codex (scripts/setup installs it)"
    exit 77
  fi
  local scratch
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/kestrune-removal.XXXXXX")
  dpkg-deb -x "$deb" "$scratch/tree" && dpkg-deb -e "$deb" "$scratch/control" || { fail "cannot unpack $deb"; return; }
  mkdir -p "$scratch"/{lib,bin,sbin}/{up,work} "$scratch/run" "$scratch/home"
  local procps
  procps=$(dpkg -L procps 2>/dev/null | grep -E '^/usr/s?bin/|^/s?bin/' | sed 's|^/bin/|/usr/bin/|; s|^/sbin/|/usr/sbin/|')
  local report
  report=$(unshare --pid --fork --mount-proc --mount --propagation private \
    env scratch="$scratch" procps="$procps" codex="$codex" bash <<'INNER' 2>&1
set -u
for dir in lib bin sbin; do
  mount -t overlay overlay -o "lowerdir=/usr/$dir,upperdir=$scratch/$dir/up,workdir=$scratch/$dir/work" "/usr/$dir" ||
    { echo "FAIL: cannot overlay /usr/$dir"; exit 1; }
done
cp -a "$scratch/tree/usr/lib/kestrune" /usr/lib/kestrune
for program in $procps; do rm -f "$program"; done
command -v ps >/dev/null && { echo "FAIL: ps is still there"; exit 1; }
# Starts the packaged daemon on socket $1 and names its pid once it listens (found in /proc).
start_daemon() {
  setsid /usr/lib/kestrune/kestrune-ptyd --socket "$1" >/dev/null 2>&1 </dev/null &
  started=$!
  for _ in $(seq 1200); do [ -S "$1" ] || ! kill -0 "$started" 2>/dev/null && break; sleep 0.05; done
  for p in /proc/[0-9]*; do
    [ "$(tr '\0' ' ' <"$p/cmdline" 2>/dev/null)" = "/usr/lib/kestrune/kestrune-ptyd --socket $1 " ] && echo "${p#/proc/}"
  done
}
idle=$(start_daemon "$scratch/run/idle.sock")
busy=$(start_daemon "$scratch/run/busy.sock")
# The busy one runs two panes as the app starts them: codex, which its shell hands over to, and
# an interactive shell.
answer=$(python3 - "$scratch/run/busy.sock" "$codex" "$scratch/home" <<'PY'
import json, socket, sys
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
env = {"HOME": sys.argv[3], "TERM": "xterm-256color"}
panes = [("agent", "/bin/sh", ["-c", "exec " + sys.argv[2]]), ("shell", "/bin/bash", ["-i"])]
for n, (pane, exe, args) in enumerate(panes, 1):
    s.sendall((json.dumps({"jsonrpc": "2.0", "id": n, "method": "spawn", "params": {
        "paneID": pane, "executable": exe, "args": args, "env": env, "initialRows": 24,
        "initialCols": 80}}) + "\n").encode())
lines = s.makefile()
print(" ".join(lines.readline().strip() for _ in panes))
PY
)
[ "$(grep -o '"result"' <<<"$answer" | wc -l)" = 2 ] || { echo "FAIL: the daemon did not start the panes: $answer"; exit 1; }
# Counted once codex's own program runs under the node that starts it.
for _ in $(seq 600); do
  for p in /proc/[0-9]*/exe; do case $(readlink "$p" 2>/dev/null) in */codex) break 2 ;; esac; done
  sleep 0.1
done
removal=$(sh "$scratch/control/prerm" remove 2>&1)
echo "removal said: $removal"
case $removal in *"(pid $busy) still runs 1 agent(s) and 1 shell(s)"*) ;; *) echo "FAIL: the removal does not count codex and the shell apart" ;; esac
for _ in $(seq 100); do kill -0 "$idle" 2>/dev/null || break; sleep 0.1; done
kill -0 "$idle" 2>/dev/null && echo "FAIL: the idle daemon was left running"
kill -0 "$busy" 2>/dev/null || echo "FAIL: the daemon that runs an agent was stopped"
case $removal in *"(pid $busy)"*) ;; *) echo "FAIL: the removal does not name the daemon it left" ;; esac
kill -KILL "$busy" 2>/dev/null
exit 0
INNER
  )
  echo "$report"
  grep -q '^FAIL: ' <<<"$report" && fail "the removal on a system without procps"
  grep -q '^removal said: ' <<<"$report" || fail "the removal did not run: $report"
  rm -rf "$scratch"
}

case $step in
  build) check_build ;;
  system) check_system ;;
  removal) check_removal ;;
  *) echo "usage: $0 build|system|removal <build> <outdir>" >&2; exit 2 ;;
esac
[ $failures -eq 0 ]
