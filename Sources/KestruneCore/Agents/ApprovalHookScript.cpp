#include "Agents/ApprovalHookScript.h"

namespace kestrune::ApprovalHookScript {

const std::string body = R"SCRIPT(#!/bin/bash
# Kestrune approval hook: asks the application before a tool runs. Never fails open.
payload="$(cat)"
sock="${KESTRUNE_ROOT:-}/kestrune.sock"
[ -S "$sock" ] || exit 2
[ -n "${KESTRUNE_PANE_ID:-}" ] || exit 2
decision="$(printf '%s' "$payload" | KESTRUNE_APPROVAL_SOCK="$sock" /usr/bin/python3 -c '
import json, os, socket, sys
payload = json.loads(sys.stdin.read())
detail = json.dumps(payload.get("tool_input", {}))[:2000]
request = {"jsonrpc": "2.0", "id": 1, "method": "agentApproval",
           "params": {"paneID": os.environ.get("KESTRUNE_PANE_ID", ""),
                      "tool": str(payload.get("tool_name", "")), "detail": detail}}
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(os.environ["KESTRUNE_APPROVAL_SOCK"])
s.sendall((json.dumps(request) + "\n").encode("utf-8"))
data = b""
while b"\n" not in data:
    chunk = s.recv(65536)
    if not chunk:
        sys.exit(1)
    data += chunk
response = json.loads(data.split(b"\n", 1)[0].decode("utf-8"))
print(response["result"]["decision"])
' 2>/dev/null)" || exit 2
case "$decision" in
  allowOnce|allowForSession) exit 0 ;;
esac
echo "Denied in Kestrune by ${USER:-$(id -un)}" >&2
exit 2
)SCRIPT";

}  // namespace kestrune::ApprovalHookScript
