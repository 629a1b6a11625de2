#!/bin/sh
# Installs (or updates) kestrune-ptyd on a remote host and starts it on the host's socket, as the
# application's "Install daemon" does. Stops the daemon already running there, and with it every
# agent it hosts.
#
#   remote-ptyd-install.sh [-p PORT] [-i IDENTITY] [-s SOCKET] [-b DAEMON] [--] DESTINATION
#
# SOCKET is relative to the remote home folder (default .kestrune/rezu.sock); DAEMON defaults to
# the kestrune-ptyd beside the application's executables. The kestrune client beside DAEMON goes
# with it: the agent command shims there hand it their JSON, TOML and port steps.
set -eu

usage() { echo "usage: $0 [-p PORT] [-i IDENTITY] [-s SOCKET] [-b DAEMON] [--] DESTINATION" >&2; exit 2; }

here=$(cd "$(dirname "$0")" && pwd)
port= identity= socket=.kestrune/rezu.sock daemon="$here/../bin/kestrune-ptyd"
while getopts p:i:s:b: opt; do
  case $opt in
    p) port=$OPTARG ;;
    i) identity=$OPTARG ;;
    s) socket=$OPTARG ;;
    b) daemon=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[ $# -eq 1 ] || usage
dest=$1

case $dest in -*|"") echo "The SSH destination must not be empty or begin with \"-\"." >&2; exit 2 ;; esac
case $port in ''|*[!0-9]*) [ -z "$port" ] || { echo "Port must be a number." >&2; exit 2; } ;; esac
# The socket path reaches a remote shell: relative, of safe characters only.
case $socket in
  /*|*[!A-Za-z0-9._/-]*|*..*|-*|*/-*|'') echo "Unsafe remote socket path: $socket" >&2; exit 2 ;;
esac
[ -x "$daemon" ] || { echo "kestrune-ptyd not found at $daemon" >&2; exit 1; }

set -- -o BatchMode=yes -o ConnectTimeout=8
[ -n "$identity" ] && set -- "$@" -i "$identity"
if [ -n "$port" ]; then ssh_port="-p $port"; scp_port="-P $port"; else ssh_port= scp_port=; fi

want="$(uname -s) $(uname -m)"
# shellcheck disable=SC2086
got=$(/usr/bin/ssh "$@" $ssh_port -- "$dest" "uname -sm") || { echo "ssh failed" >&2; exit 1; }
if [ "$got" != "$want" ]; then
  echo "The host runs $got; this kestrune-ptyd is built for $want. Build kestrune-ptyd on the host instead." >&2
  exit 1
fi
# shellcheck disable=SC2086
/usr/bin/ssh "$@" $ssh_port -- "$dest" "mkdir -p ~/.kestrune/bin"
# shellcheck disable=SC2086
/usr/bin/scp "$@" $scp_port -- "$daemon" "$dest:.kestrune/bin/kestrune-ptyd.new"
client="$(dirname "$daemon")/kestrune-cli"
take_client=
if [ -x "$client" ]; then
  # shellcheck disable=SC2086
  /usr/bin/scp "$@" $scp_port -- "$client" "$dest:.kestrune/bin/kestrune-cli.new"
  take_client="mv ~/.kestrune/bin/kestrune-cli.new ~/.kestrune/bin/kestrune-cli && chmod +x ~/.kestrune/bin/kestrune-cli; "
fi
bin='~/.kestrune/bin/kestrune-ptyd'
sock="~/'$socket'"
line="${take_client}pkill -f '^[^ ]*/\\.kestrune/bin/kestrune-ptyd( |\$)' >/dev/null 2>&1 || true; sleep 0.3; mv $bin.new $bin && chmod +x $bin && rm -f $sock && { nohup $bin --socket $sock </dev/null >/dev/null 2>&1 & } ; sleep 0.6; test -S $sock && echo KESTRUNE_STARTED"
# shellcheck disable=SC2086
out=$(/usr/bin/ssh "$@" $ssh_port -- "$dest" "$line") || true
case $out in
  *KESTRUNE_STARTED*) echo "Daemon installed and running on $dest." ;;
  *) echo "Daemon copied but didn't start." >&2; exit 1 ;;
esac
