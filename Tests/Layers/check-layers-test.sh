#!/usr/bin/env bash
# scripts/check-layers on a small tree: each planted upward use is reported, every allowed use
# is not, and the exit status says which.
set -euo pipefail
check=$1
root=$(mktemp -d "${TMPDIR:-/tmp}/check-layers.XXXXXX")
trap 'rm -rf "$root"' EXIT
app=$root/Sources/Kestrune core=$root/Sources/KestruneCore
mkdir -p "$app"/{Panes,MainWindow,Review,ChatPanes,Automation,PaneArea,TopBar,Shell} "$core"/Automation
touch "$core/Automation/AutomationWire.h" "$app/Automation/AppActions.h" "$app/MainWindow/WindowModel.h" \
  "$app/Panes/TerminalHost.h" "$app/ChatPanes/ChatStore.h"
printf 'class PaneDrag : public QObject {\n    QML_ELEMENT\n};\n' > "$app/PaneArea/PaneDrag.h"
echo 'Item {}' > "$app/MainWindow/SidebarView.qml"
echo 'Item {}' > "$app/TopBar/TabStrip.qml"
echo 'Item {}' > "$app/Review/DiffView.qml"
cat > "$app/Panes/Bad.cpp" <<'CPP'
#include "Panes/TerminalHost.h"
// #include "MainWindow/WindowModel.h" in a comment is no use
#include "MainWindow/WindowModel.h"
CPP
printf '#include "Panes/TerminalHost.h"\n#include "Automation/AutomationWire.h"\n' > "$app/MainWindow/Good.cpp"
printf '#include "Automation/AutomationWire.h"\n#include "Automation/AppActions.h"\n#include "ChatPanes/ChatStore.h"\n' \
  > "$app/Review/Mixed.cpp"
printf 'Item {\n    // SidebarView {} in a comment\n    SidebarView {}\n    PaneDrag { }\n    property string s: "TabStrip {"\n}\n' \
  > "$app/Panes/PaneView.qml"
printf 'Item {\n    SidebarView {}\n    TabStrip {}\n}\n' > "$app/MainWindow/ContentView.qml"
printf 'Loader { source: "qrc:/Kestrune/Review/DiffView.qml" }\n' > "$app/MainWindow/Sheets.qml"

status=0
out=$("$check" "$root" 2>/dev/null) || status=$?
expected='MainWindow/Sheets.qml:1: loads qrc:/Kestrune/Review/: use the Kestrune module'"'"'s type
Panes/Bad.cpp:3: #include "MainWindow/WindowModel.h": Panes (rank 4) uses MainWindow (rank 6)
Panes/PaneView.qml:3: uses SidebarView: Panes (rank 4) uses MainWindow (rank 6)
Panes/PaneView.qml:4: uses PaneDrag: Panes (rank 4) uses PaneArea (rank 7)
Review/Mixed.cpp:2: #include "Automation/AppActions.h": Review (rank 5) uses Automation (rank 7)
Review/Mixed.cpp:3: #include "ChatPanes/ChatStore.h": Review (rank 5) uses ChatPanes (rank 5)'
got=$(sort <<<"$out")
if [[ $status -ne 1 || "$got" != "$expected" ]]; then
  echo "FAIL: status $status, reported:"; echo "$got"; echo "expected:"; echo "$expected"
  exit 1
fi
# With the planted uses gone the tree passes.
rm "$app/Panes/Bad.cpp" "$app/Review/Mixed.cpp" "$app/Panes/PaneView.qml" "$app/MainWindow/Sheets.qml"
"$check" "$root" || { echo "FAIL: a clean tree is reported"; exit 1; }
echo "check-layers: ok"
