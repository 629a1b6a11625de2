#include "Agents/ApprovalHookScript.h"

#include "Workspace/ShellQuoting.h"

namespace kestrune::ApprovalHookScript {

namespace {

constexpr std::string_view kBody = R"SCRIPT(
[ -x "$cli" ] || cli=$(command -v kestrune) || exit 2
[ -n "${KESTRUNE_PANE_ID:-}" ] || exit 2
"$cli" __approve >/dev/null 2>&1
case $? in
  0) exit 0 ;;
  1) echo "Denied in Kestrune by ${USER:-$(id -un)}" >&2 ;;
esac
exit 2
)SCRIPT";

}  // namespace

std::string body(std::string_view client) {
    return "#!/bin/bash\n# Kestrune approval hook: asks the application before a tool runs. Never fails open.\ncli=" +
           shellQuoted(client) + std::string(kBody);
}

}  // namespace kestrune::ApprovalHookScript
