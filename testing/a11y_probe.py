#!/usr/bin/python3
"""What a screen reader sees of a running program, read from the
accessibility bus (AT-SPI) with pyatspi.

  a11y_probe.py tree PID [--wait S] [--max-children N]
      Prints the accessible tree of the program with process id PID, one JSON
      object a line, depth first: depth, role, name, text, states.
  a11y_probe.py events PID SECONDS
      Prints "ready" once listening, then one JSON object a line for every
      event of PID that a screen reader acts on without focus: an object
      becoming showing or hidden, a changed name. Ends after SECONDS.
  a11y_probe.py answers PID SECONDS INTERVAL_MS
      Prints "ready", then asks the program's first window for its extents
      (a question the program answers itself, never from a cache) every
      INTERVAL_MS for SECONDS. Prints "? T" as it asks, and "T W" when the
      answer came: T the time it was asked, W how long the answer took, in ms
      since "ready" (a question still open at the end has only its "?" line).

Run it with /usr/bin/python3 (the first python3 on PATH may lack gi) inside
the same D-Bus session as the program. The program must keep its event loop
running while this reads it: the bus asks the program itself for every answer.
"""

import json
import sys
import time

import pyatspi
from gi.repository import GLib

# How long a new event listener takes to reach the program, generously.
SETTLE_MS = 1000

STATES = {
    pyatspi.STATE_SHOWING: "showing",
    pyatspi.STATE_VISIBLE: "visible",
    pyatspi.STATE_FOCUSED: "focused",
    pyatspi.STATE_SELECTED: "selected",
    pyatspi.STATE_EXPANDABLE: "expandable",
    pyatspi.STATE_EXPANDED: "expanded",
    pyatspi.STATE_ENABLED: "enabled",
    pyatspi.STATE_CHECKED: "checked",
}


def emit(record):
    print(json.dumps(record, ensure_ascii=False), flush=True)


def find_app(pid, wait_seconds):
    """The application of process `pid`; else None and the process ids of
    the applications that were there at the last look."""
    deadline = time.monotonic() + wait_seconds
    while True:
        seen = []
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            try:
                if app is not None:
                    seen.append(app.get_process_id())
                    if seen[-1] == pid:
                        return app, seen
            except Exception:
                pass
        if time.monotonic() > deadline:
            return None, seen
        time.sleep(0.1)


def report_missing(pid, seen):
    # Naming what was there tells a slow start (other programs listed) from
    # a probe on another bus than the program's (none listed).
    print("no application with process id %d on the accessibility bus (there: %s)"
          % (pid, ", ".join(str(other) for other in seen) or "none"), file=sys.stderr)


def text_of(obj):
    try:
        text = obj.queryText()
        return text.getText(0, -1)
    except Exception:
        return ""


def states_of(obj):
    try:
        state = obj.getState()
        return [word for key, word in STATES.items() if state.contains(key)]
    except Exception:
        return []


def walk(obj, depth, max_children):
    try:
        role = obj.getRoleName()
        name = obj.name or ""
        count = obj.childCount
    except Exception:
        return
    emit({"depth": depth, "role": role, "name": name, "text": text_of(obj), "states": states_of(obj)})
    for i in range(min(count, max_children)):
        try:
            child = obj.getChildAtIndex(i)
        except Exception:
            continue
        if child is not None:
            walk(child, depth + 1, max_children)


def tree(args):
    pid = int(args[0])
    # Generous: with many programs starting at once (a parallel test run on a
    # loaded machine) registering on the bus can take long.
    wait_seconds = 45.0
    max_children = 400
    rest = args[1:]
    while rest:
        if rest[0] == "--wait":
            wait_seconds = float(rest[1])
        elif rest[0] == "--max-children":
            max_children = int(rest[1])
        rest = rest[2:]
    app, seen = find_app(pid, wait_seconds)
    if app is None:
        report_missing(pid, seen)
        return 2
    walk(app, 0, max_children)
    return 0


def events(args):
    pid = int(args[0])
    seconds = float(args[1])
    app, seen = find_app(pid, 20.0)
    if app is None:
        report_missing(pid, seen)
        return 2

    def on_event(event):
        try:
            if event.source.getApplication().get_process_id() != pid:
                return
            emit({"type": event.type, "detail": event.detail1, "role": event.source.getRoleName(),
                  "name": event.source.name or ""})
        except Exception:
            pass

    pyatspi.Registry.registerEventListener(on_event, "object:state-changed:showing",
                                           "object:state-changed:focused",
                                           "object:property-change:accessible-name")
    # The program learns of a new listener from the registry's signal, a
    # little later; until then it sends no events at all. So "ready" waits a
    # moment, and the listening time starts only then.
    def ready():
        print("ready", flush=True)
        GLib.timeout_add(int(seconds * 1000), pyatspi.Registry.stop)
        return False

    GLib.timeout_add(SETTLE_MS, ready)
    pyatspi.Registry.start()
    return 0


def answers(args):
    pid = int(args[0])
    seconds = float(args[1])
    interval = float(args[2]) / 1000.0
    app, seen = find_app(pid, 20.0)
    if app is None:
        report_missing(pid, seen)
        return 2
    window = app.getChildAtIndex(0)
    print("ready", flush=True)
    start = time.monotonic()
    while time.monotonic() - start < seconds:
        asked = time.monotonic()
        print("? %.1f" % ((asked - start) * 1000.0), flush=True)
        # The bus gives up on a call the program leaves unanswered for long
        # (libatspi: under a second); a screen reader asks again, so the wait
        # runs until an answer comes.
        while True:
            try:
                window.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                break
            except Exception:
                if time.monotonic() - start > seconds:
                    return 1
        answered = time.monotonic()
        print("%.1f %.1f" % ((asked - start) * 1000.0, (answered - asked) * 1000.0), flush=True)
        time.sleep(max(0.0, interval - (answered - asked)))
    return 0


MODES = {"tree": tree, "events": events, "answers": answers}


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in MODES:
        print(__doc__, file=sys.stderr)
        return 2
    return MODES[sys.argv[1]](sys.argv[2:])


if __name__ == "__main__":
    sys.exit(main())
