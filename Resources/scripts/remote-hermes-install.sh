#!/usr/bin/env bash
# Installs the Hermes gateway on a remote host in Docker and reports how Hermes is invoked there.
# The Add Hermes wizard runs it in a terminal pane and watches the pane for the report line.
#
#   remote-hermes-install.sh DESTINATION [-p PORT] [-i IDENTITY]
#
# Steps: detect Docker on the host, ship our compose file to ~/.kestrune/hermes, start the
# container "hermes" with it, find the hermes executable inside and print "HERMES_EXEC=<path>".
# HERMES_IMAGE picks another image; pin it by digest (name@sha256:...) to have Docker check what
# it pulls.
# The remote commands are single-quoted on purpose: they expand on the host.
# shellcheck disable=SC2016
set -euo pipefail

image=${HERMES_IMAGE:-nousresearch/hermes-agent:latest}

usage() { echo "usage: $0 DESTINATION [-p PORT] [-i IDENTITY]" >&2; exit 2; }
fail() { echo "error: $*" >&2; exit 1; }

[ $# -ge 1 ] || usage
dest=$1
shift
port='' identity=''
while [ $# -gt 0 ]; do
  case $1 in
    -p) [ $# -ge 2 ] || usage; port=$2; shift 2 ;;
    -i) [ $# -ge 2 ] || usage; identity=$2; shift 2 ;;
    *) usage ;;
  esac
done

# Only checked values reach ssh and the remote shell; the remote commands below are fixed text.
case $dest in
  ''|-*) fail "the SSH destination must not be empty or begin with \"-\"." ;;
  *[[:space:][:cntrl:]\'\"\\\`\$\;\&\|\<\>\(\)]*) fail "the SSH destination holds characters ssh does not take: $dest" ;;
esac
if [ -n "$port" ]; then
  if ! [[ $port =~ ^[0-9]{1,5}$ ]] || [ "$((10#$port))" -lt 1 ] || [ "$((10#$port))" -gt 65535 ]; then
    fail "the port must be a number from 1 to 65535: $port"
  fi
fi
if [ -n "$identity" ]; then
  # shellcheck disable=SC2088 # a literal "~/" as typed in the wizard
  case $identity in "~/"*) identity=$HOME/${identity#"~/"} ;; esac
  [ -r "$identity" ] || fail "cannot read the identity file $identity"
fi
[[ $image =~ ^[A-Za-z0-9][A-Za-z0-9._/:@-]*$ ]] || fail "unusable image name: $image"

ssh_args=(-o ConnectTimeout=15)
[ -n "$port" ] && ssh_args+=(-p "$port")
[ -n "$identity" ] && ssh_args+=(-i "$identity")
# Rootless Docker lives in the user's own bin folders.
prelude='PATH="$HOME/bin:$HOME/.local/bin:$PATH"; export PATH;'
on_host() { ssh "${ssh_args[@]}" -- "$dest" "$prelude $1"; }

echo "==> Looking for Docker on $dest"
version=$(on_host 'docker version --format "{{.Server.Version}}"') ||
  fail "Docker is not installed or not running on $dest (docker version failed)."
echo "    Docker $version"
compose='docker compose'
if ! on_host 'docker compose version' >/dev/null 2>&1; then
  on_host 'command -v docker-compose' >/dev/null 2>&1 || fail "neither \"docker compose\" nor docker-compose on $dest."
  compose='docker-compose'
fi

echo "==> Shipping the compose file to ~/.kestrune/hermes"
on_host 'umask 077 && mkdir -p "$HOME/.kestrune/hermes" && cat > "$HOME/.kestrune/hermes/compose.yaml"' <<EOF
# Written by the Hermes installer; the Add Hermes wizard may write it again.
services:
  hermes:
    image: "$image"
    container_name: hermes
    restart: unless-stopped
    stdin_open: true
    tty: true
    volumes:
      - hermes-home:/root/.hermes
volumes:
  hermes-home:
EOF

echo "==> Starting the Hermes gateway ($image)"
on_host "cd \"\$HOME/.kestrune/hermes\" && $compose -f compose.yaml up -d" ||
  fail "the Hermes container did not start."

echo "==> Finding Hermes in the container"
found=$(on_host 'docker exec hermes sh -c '\''for c in "$(command -v hermes 2>/dev/null)" /usr/local/bin/hermes /opt/hermes/bin/hermes /root/.local/bin/hermes; do [ -n "$c" ] && [ -x "$c" ] && { echo "$c"; exit 0; }; done; exit 1'\''') ||
  fail "no hermes executable in the container; see \"docker logs hermes\" on $dest."
found=$(printf '%s' "$found" | tr -d '\r' | tail -n 1)
[[ $found =~ ^[A-Za-z0-9/._-]+$ ]] || fail "the container answered an unusable path: $found"
echo "HERMES_EXEC=$found"
