#!/usr/bin/python3
"""A screen reader on the accessibility bus, for the tests and benchmarks
that need one. It works as a reader does: it tells the bus that a screen
reader runs, so applications turn their accessibility on, and reaches the
window only through the bus.

  screen_reader.py listen [LOG]
      Asks the registry for the events a reader follows, so applications
      send them; reads the name and role of each event's source, as a reader
      does before it speaks; and when a window is activated reads that
      window's whole tree once, the table's cells included, as a reader that
      keeps its own picture of the window does. Prints "ready" once
      listening; LOG gets a line "read N" after each window it has read (N
      objects), so a benchmark can wait for it. When ended (SIGTERM) prints
      how many events it heard and how many objects it read.
  screen_reader.py press WINDOW BUTTON
      Presses the button named BUTTON in the window named WINDOW through its
      action, as a reader's user does.
  screen_reader.py table WINDOW
      Prints what a reader is told of the first table in WINDOW, one
      "key: value" a line: rows, columns, the corner heading and its role,
      the column headings, the newest row's heading and cells (the
      heading is the row's first cell).

Exit codes: 0 done, 1 not found, 2 usage.
"""

import signal
import sys

import pyatspi
from gi.repository import Gio, GLib

# What a screen reader registers for.
EVENTS = (
    "object:children-changed",
    "object:state-changed",
    "object:property-change",
    "object:text-changed",
    "object:text-caret-moved",
    "object:active-descendant-changed",
    "object:selection-changed",
    "object:visible-data-changed",
    "object:row-inserted",
    "object:row-deleted",
    "object:model-changed",
    "window:activate",
    "window:deactivate",
    "focus:",
)


def announce_reader():
    """Tells the bus a screen reader runs, as a reader does when it starts."""
    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                      GLib.Variant("(ssv)", ("org.a11y.Status", "ScreenReaderEnabled", GLib.Variant("b", True))),
                      None, Gio.DBusCallFlags.NONE, 10000, None)
    return session


def a11y_bus(session):
    """The accessibility bus, which the session bus names."""
    address = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                                GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, 10000, None).unpack()[0]
    return Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)


def listen(log):
    session = announce_reader()
    bus = None
    heard = 0
    read = 0
    stopping = False

    def read_tree(node):
        """Every object below node, each object's children in one call, as
        a reader that keeps a picture of the window asks for them."""
        nonlocal bus, read
        bus = bus or a11y_bus(session)
        pending = [(node.app.bus_name, node.path)]
        while pending and not stopping:
            name, path = pending.pop()
            try:
                children = bus.call_sync(name, path, "org.a11y.atspi.Accessible", "GetChildren", None,
                                         GLib.VariantType("(a(so))"), Gio.DBusCallFlags.NONE, 10000,
                                         None).unpack()[0]
            except GLib.Error:  # an object gone meanwhile is no error of a reader
                continue
            read += 1
            pending.extend(children)

    def on_event(event):
        nonlocal heard
        heard += 1
        try:
            event.source.name
            event.source.getRole()
            if event.type.startswith("window:activate"):
                before = read
                read_tree(event.source)
                if log:
                    with open(log, "a") as f:
                        f.write(f"read {read - before}\n")
        except Exception:  # as above
            pass

    def stop(*_):
        nonlocal stopping
        stopping = True
        pyatspi.Registry.stop()

    for name in EVENTS:
        pyatspi.Registry.registerEventListener(on_event, name)
    signal.signal(signal.SIGTERM, stop)
    print("ready", flush=True)
    pyatspi.Registry.start()
    print(f"events {heard}, objects read {read}", flush=True)


def find_window(title):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is None:
            continue
        for window in app:
            if window is not None and window.name == title:
                return window
    return None


def find(node, role, name=None):
    """The first object below node with this role (and name); the inside of
    a table is not searched, as its cells hold no controls."""
    pending = [node]
    while pending:
        acc = pending.pop(0)
        for i in range(acc.childCount):
            child = acc.getChildAtIndex(i)
            if child is None:
                continue
            if child.getRole() == role and (name is None or child.name == name):
                return child
            if child.getRole() != pyatspi.ROLE_TABLE:
                pending.append(child)
    return None


def press(title, button_name):
    window = find_window(title)
    button = window and find(window, pyatspi.ROLE_PUSH_BUTTON, button_name)
    if not button:
        return 1
    try:
        button.queryAction().doAction(0)
    except GLib.Error:
        # The press runs the button's whole work before it answers; a reader
        # that stops waiting for the answer has pressed it all the same.
        pass
    return 0


def table(title):
    window = find_window(title)
    grid = window and find(window, pyatspi.ROLE_TABLE)
    if not grid:
        return 1
    t = grid.queryTable()
    rows, columns = t.nRows, t.nColumns
    corner = grid.getChildAtIndex(0)
    print(f"rows: {rows}")
    print(f"columns: {columns}")
    print(f"corner: {corner.name}")
    print(f"corner role: {corner.getRoleName()}")
    print("headings: " + "|".join(t.getColumnDescription(c) for c in range(columns)))
    if rows > 0:
        newest = rows - 1
        print(f"newest row heading: {t.getRowHeader(newest).name}")
        print("newest row: " + "|".join(t.getAccessibleAt(newest, c).name for c in range(columns)))
    return 0


def main(argv):
    if len(argv) >= 1 and argv[0] == "listen" and len(argv) <= 2:
        listen(argv[1] if len(argv) == 2 else None)
        return 0
    if len(argv) == 3 and argv[0] == "press":
        announce_reader()
        return press(argv[1], argv[2])
    if len(argv) == 2 and argv[0] == "table":
        announce_reader()
        return table(argv[1])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
