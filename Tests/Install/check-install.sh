#!/usr/bin/env bash
# Checks the installed tree: check-install.sh tree|desktop-files|launch|cleanup <build> <prefix>.
# "tree" installs the build into <prefix> first; the others use that installation.
set -uo pipefail

step=$1 build=$2 prefix=$3
id=dev.tulvar.Kestrune
programs=$prefix/lib/kestrune
resources=$programs/Resources
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

expect_file() { [ -f "$1" ] || fail "missing $1"; }

# The width and height a PNG's header declares, as "WxH".
png_size() {
  local b
  read -r -a b < <(od -An -tu1 -j16 -N8 "$1")
  echo "$(((b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3]))x$(((b[4] << 24) | (b[5] << 16) | (b[6] << 8) | b[7]))"
}

check_tree() {
  rm -rf "$prefix"
  if ! cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1; then
    cat "$prefix.log" >&2
    fail "cmake --install failed"
    return
  fi
  for program in Kestrune kestrune-ptyd kestrune-cli kestrune-mcp; do
    [ -x "$programs/$program" ] || { fail "$programs/$program is not an installed program"; continue; }
    if readelf -S "$programs/$program" | grep -qE '\.debug_|\.symtab'; then
      fail "$program is not stripped"
    fi
  done
  for pair in Kestrune=Kestrune kestrune=kestrune-cli kestrune-mcp=kestrune-mcp; do
    local command=${pair%%=*} program=${pair#*=}
    local link=$prefix/bin/$command
    [ -L "$link" ] || { fail "$link is not a link"; continue; }
    [ "$(readlink "$link")" = "../lib/kestrune/$program" ] || fail "$link points at $(readlink "$link")"
    [ "$(realpath "$link")" = "$(realpath "$programs/$program")" ] || fail "$link does not reach $program"
  done
  [ -x "$resources/node" ] || fail "no runtime at $resources/node"
  "$resources/node" --version >/dev/null 2>&1 || fail "the installed runtime does not run"
  expect_file "$resources/memory-server/src/index.js"
  expect_file "$resources/mcp-remote/node_modules/mcp-remote/dist/proxy.js"
  expect_file "$resources/AppIcon.svg"
  expect_file "$prefix/share/applications/$id.desktop"
  expect_file "$prefix/share/metainfo/$id.metainfo.xml"
  expect_file "$prefix/share/icons/hicolor/scalable/apps/$id.svg"
  for size in 16 24 32 48 64 128 256 512; do
    local png=$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png
    if [ ! -f "$png" ]; then
      fail "missing $png"
    elif [ "$(png_size "$png")" != "${size}x${size}" ]; then
      fail "$png is $(png_size "$png")"
    fi
  done
  # lintian's overrides are the package's; a plain prefix has no lintian.
  [ -e "$prefix/share/lintian" ] && fail "lintian overrides installed into a plain prefix"
  # Nothing of the build's debug info or of the build tree's layout is installed.
  if find "$prefix" -name '*.debug' -o -name CMakeCache.txt | grep -q .; then
    fail "build files in the installed tree"
  fi
}

check_desktop_files() {
  local entry=$prefix/share/applications/$id.desktop
  local metainfo=$prefix/share/metainfo/$id.metainfo.xml
  local out
  out=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $out"
  [ -z "$out" ] || echo "desktop-file-validate: $out"
  out=$(appstreamcli validate --no-net --no-color "$metainfo" 2>&1) || fail "appstreamcli validate: $out"
  grep -qx "Exec=$prefix/bin/Kestrune" "$entry" || fail "the entry does not start $prefix/bin/Kestrune"
  grep -qx "Icon=$id" "$entry" || fail "the entry's icon is not $id"
  grep -q "<id>$id</id>" "$metainfo" || fail "the metadata's id is not $id"
  grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" || fail "the metadata does not launch $id.desktop"
  for element in project_license 'url type="homepage"' screenshot; do
    grep -q "<$element>" "$metainfo" || grep -q "<$element " "$metainfo" || fail "the metadata has no <$element>"
  done
}

# --- launch --------------------------------------------------------------------------------------

started=()

stop_started() {
  local pid
  # The daemon's panes go with it.
  for pid in "${started[@]}"; do started+=($(ps -o pid= --ppid "$pid" 2>/dev/null)); done
  for pid in "${started[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "${started[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null
  done
  started=()
}

# Every installed daemon serving a socket under the folder $1 ends too: one a slow start spawned
# after its wait ran out would outlive the check otherwise.
stop_daemons_in() {
  local pid
  for pid in $(pgrep -u "$(id -u)" -f -- "--socket $1/" 2>/dev/null); do
    [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$programs/kestrune-ptyd" ] && started+=("$pid")
  done
  stop_started
}

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}

# The daemon of the instance root $1: the pid its log gives, when that process runs $2.
daemon_of() {
  local pid
  pid=$(sed -n 's/.*listening on .* pid=\([0-9]*\).*/\1/p' "$1/rezu.log" 2>/dev/null | tail -n 1)
  [ -n "$pid" ] && [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$2" ] && echo "$pid"
}

# The daemon of a user $1 started without a root of their own, under whichever instance it runs.
home_daemon() {
  daemon_of "$1/data/Kestrune" "$programs/kestrune-ptyd" || daemon_of "$1/data/Kestrune-dev" "$programs/kestrune-ptyd"
}

# The child of process $1 that runs the file $2.
child_running() {
  local pid
  for pid in $(ps -o pid= --ppid "$1" 2>/dev/null); do
    [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$2" ] && { echo "$pid"; return 0; }
  done
  return 1
}

port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# A scratch user: home, XDG folders and instance root of its own.
scratch_user() {
  local dir=$1
  mkdir -p "$dir/home" "$dir/data" "$dir/config" "$dir/cache" "$dir/root" "$dir/run"
  chmod 700 "$dir/run"
  : >"$dir/home/.zshrc"
}

# Started with the instance root of its own, unless $3 is "home": then as a user starts it, with
# the root the application finds in its data folder.
run_app() {
  local dir=$1 path=$2 root=(KESTRUNE_ROOT="$1/root")
  [ "${3:-}" = home ] && root=()
  env -i HOME="$dir/home" XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" XDG_CACHE_HOME="$dir/cache" \
    XDG_RUNTIME_DIR="$dir/run" "${root[@]}" TMPDIR="$dir" PATH="$path" LANG=C.UTF-8 \
    QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software QTWEBENGINE_DISABLE_SANDBOX=1 \
    QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu \
    "$prefix/bin/Kestrune" >"$dir/app.log" 2>&1 &
  started+=($!)
}

# A shell pane launched in the application of $1 over its socket (retried until the socket answers):
# the application starts its daemon with the first pane.
launch_shell() {
  local dir=$1 root=(KESTRUNE_ROOT="$1/root")
  # Without a root of its own the command reaches the production instance; a development build
  # runs beside it, under its own name.
  if [ "${2:-}" = home ]; then
    root=(KESTRUNE_ROOT="$dir/data/Kestrune-dev")
    [ -e "$dir/data/Kestrune-dev" ] || root=()
  fi
  env -i HOME="$dir/home" XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" XDG_RUNTIME_DIR="$dir/run" \
    "${root[@]}" PATH=/usr/bin:/bin LANG=C.UTF-8 \
    "$prefix/bin/kestrune" launch --profile terminal >>"$dir/launch.log" 2>&1
}

show_logs() {
  local dir=$1
  echo "--- application output" >&2
  cat "$dir/app.log" >&2
  [ -f "$dir/root/memory-server.log" ] && { echo "--- memory server" >&2; cat "$dir/root/memory-server.log" >&2; }
}

scratch=""
check_launch() {
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/kestrune-install.XXXXXX")
  trap 'stop_started; stop_daemons_in "$scratch"; rm -rf "$scratch"' EXIT

  "$programs/kestrune-ptyd" --self-test >"$scratch/ptyd.log" 2>&1 || { cat "$scratch/ptyd.log" >&2; fail "the installed daemon's self-test failed"; }

  # From the installed tree with its bin folder on PATH: the daemon and the shipped memory
  # server start from the tree, and nothing is copied into ~/.local/bin.
  local one=$scratch/one
  scratch_user "$one"
  local port
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  printf '{"port":%s,"token":"install-check-token-0123456789","dbPath":"%s"}\n' "$port" "$one/memory.db" \
    >"$one/root/memory-server.json"
  run_app "$one" "$prefix/bin:/usr/bin:/bin"
  local app=${started[-1]}
  local server
  wait_for 60 launch_shell "$one" || fail "the installed application took no launch: $(cat "$one/launch.log")"
  if wait_for 60 daemon_of "$one/root" "$programs/kestrune-ptyd" >/dev/null; then
    started+=("$(daemon_of "$one/root" "$programs/kestrune-ptyd")")
    [ -S "$one/root/rezu.sock" ] || fail "the daemon has no socket"
  else
    fail "the installed application did not start its daemon from $programs"
  fi
  if wait_for 60 port_open "$port"; then
    if ! server=$(child_running "$app" "$resources/node"); then
      fail "the memory server on port $port is not the shipped runtime in $resources"
    else
      started+=("$server")
      tr '\0' ' ' <"/proc/$server/cmdline" | grep -qF "$resources/memory-server/src/index.js" ||
        fail "the memory server does not run $resources/memory-server/src/index.js"
    fi
  else
    fail "the memory server did not start from the installed resources"
  fi
  kill -0 "$app" 2>/dev/null || fail "the installed application exited"
  for command in kestrune kestrune-mcp; do
    [ ! -e "$one/home/.local/bin/$command" ] || fail "$command was copied into ~/.local/bin though $prefix/bin is on PATH"
  done
  [ $failures -eq 0 ] || show_logs "$one"
  stop_started

  # Without the tree's bin folder on PATH the application links both commands there. Started as a
  # user starts it: a build with a root of its own leaves ~/.local/bin alone.
  local two=$scratch/two
  scratch_user "$two"
  run_app "$two" "/usr/bin:/bin" home
  local copied=1
  wait_for 60 test -x "$two/home/.local/bin/kestrune" -a -x "$two/home/.local/bin/kestrune-mcp" || copied=0
  if [ $copied -eq 1 ]; then
    [ "$(readlink "$two/home/.local/bin/kestrune")" = "$programs/kestrune-cli" ] ||
      fail "~/.local/bin/kestrune is not a link to the installed client: $(ls -l "$two/home/.local/bin/kestrune")"
    [ "$(readlink "$two/home/.local/bin/kestrune-mcp")" = "$programs/kestrune-mcp" ] ||
      fail "~/.local/bin/kestrune-mcp is not a link to the installed server: $(ls -l "$two/home/.local/bin/kestrune-mcp")"
  else
    fail "kestrune and kestrune-mcp were not linked into ~/.local/bin with $prefix/bin off PATH"
    show_logs "$two"
  fi
  # Its first pane spawns a daemon too, as the first did.
  wait_for 60 launch_shell "$two" home || fail "the installed application took no launch: $(cat "$two/launch.log")"
  if wait_for 30 home_daemon "$two" >/dev/null; then
    started+=("$(home_daemon "$two")")
  fi
  stop_started
  stop_daemons_in "$scratch"
}

case $step in
  tree) check_tree ;;
  desktop-files) check_desktop_files ;;
  launch) check_launch ;;
  cleanup) rm -rf "$prefix" "$prefix.log" ;;
  *) echo "usage: $0 tree|desktop-files|launch|cleanup <build> <prefix>" >&2; exit 2 ;;
esac
[ $failures -eq 0 ]
