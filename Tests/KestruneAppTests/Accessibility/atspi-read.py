#!/usr/bin/python3
# Reads an application's accessibility tree over AT-SPI, as a screen reader does, and prints it as
# JSON on standard output.
#   tree PID            the application's whole tree: role, name, description, states, children
#   terminal PID        the first terminal: name, text, caret, each row's first character's
#                       rectangle, the offset at the middle of the first row's second cell and
#                       the selected ranges
#   listen PID          "ready", then one JSON line per event of the application (text changes,
#                       caret moves, selection changes, name changes, focus, and description
#                       changes, registered last, which the test sends to know the application
#                       has learnt of the listener) until standard input closes
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402


def application(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def states(acc):
    st = acc.get_state_set()
    return sorted(Atspi.StateType(s).value_nick for s in range(int(Atspi.StateType.LAST_DEFINED))
                  if st.contains(Atspi.StateType(s)))


def node(acc, depth=0):
    out = {"role": acc.get_role_name(), "name": acc.get_name() or "",
           "description": acc.get_description() or "", "states": states(acc)}
    if depth < 60:
        kids = []
        for i in range(acc.get_child_count()):
            child = acc.get_child_at_index(i)
            if child is not None:
                kids.append(node(child, depth + 1))
        if kids:
            out["children"] = kids
    return out


def find(acc, role):
    if acc.get_role() == role:
        return acc
    for i in range(acc.get_child_count()):
        child = acc.get_child_at_index(i)
        if child is not None:
            found = find(child, role)
            if found is not None:
                return found
    return None


def terminal(app):
    term = find(app, Atspi.Role.TERMINAL)
    if term is None:
        return {"error": "no terminal"}
    count = Atspi.Text.get_character_count(term)
    text = Atspi.Text.get_text(term, 0, count)
    rows = []
    offset = 0
    for line in text.split("\n"):
        e = Atspi.Text.get_character_extents(term, offset, Atspi.CoordType.SCREEN)
        rows.append({"offset": offset, "rect": [e.x, e.y, e.width, e.height]})
        offset += len(line) + 1
    first = Atspi.Text.get_character_extents(term, 0, Atspi.CoordType.SCREEN)
    at_point = Atspi.Text.get_offset_at_point(term, first.x + first.width + first.width // 2,
                                              first.y + first.height // 2, Atspi.CoordType.SCREEN)
    line = Atspi.Text.get_text_at_offset(term, 0, Atspi.TextBoundaryType.LINE_START)
    selections = []
    for i in range(Atspi.Text.get_n_selections(term)):
        r = Atspi.Text.get_selection(term, i)
        selections.append([r.start_offset, r.end_offset])
    return {"name": term.get_name(), "states": states(term), "text": text,
            "caret": Atspi.Text.get_caret_offset(term), "rows": rows, "atPoint": at_point,
            "firstLine": [line.content, line.start_offset, line.end_offset], "selections": selections}


def listen(pid):
    def heard(event):
        try:
            source = event.source
            if source is None or source.get_process_id() != pid:
                return
            data = event.any_data if isinstance(event.any_data, (str, int)) else None
            print(json.dumps({"type": event.type, "role": source.get_role_name(), "name": source.get_name() or "",
                              "detail1": event.detail1, "detail2": event.detail2, "data": data}), flush=True)
        except GLib.Error:
            pass

    listener = Atspi.EventListener.new(heard)
    for kind in ("object:text-changed", "object:text-caret-moved", "object:text-selection-changed",
                 "object:property-change:accessible-name", "object:state-changed:focused",
                 "object:property-change:accessible-description"):
        listener.register(kind)
    loop = GLib.MainLoop()
    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.IN | GLib.IOCondition.HUP, lambda *_: loop.quit() or False)
    GLib.idle_add(lambda: print("ready", flush=True) or False)
    loop.run()


def main():
    verb, pid = sys.argv[1], int(sys.argv[2])
    if verb == "listen":
        listen(pid)
        return
    app = application(pid)
    if app is None:
        print(json.dumps({"error": "application %d is not on the accessibility bus" % pid}))
        return
    print(json.dumps(node(app) if verb == "tree" else terminal(app)))


if __name__ == "__main__":
    main()
