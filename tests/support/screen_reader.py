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
  screen_reader.py controls WINDOW
      Prints each control of WINDOW as a reader tells it, one a line, in the
      order of the window's tree: role, name, the labels it is labelled by,
      the value (range and current) of a spin field, the text of a field,
      and the description where there is one. The table's inside is left out.
  screen_reader.py ask-end WINDOW
      Asks every text field of WINDOW for the word, the sentence and the line
      at its text's end, and before and after it, each question bounded by a
      few seconds; prints one line a field with the answers, and "answered N"
      when every question was answered, else "no answer from FIELD".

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


def controls(title):
    window = find_window(title)
    if not window:
        return 1
    pending = [window]
    while pending:
        acc = pending.pop(0)
        for i in range(acc.childCount):
            child = acc.getChildAtIndex(i)
            if child is None:
                continue
            role = child.getRoleName()
            if role not in ("filler", "panel", "list", "list item") or child.name:
                line = f"{role}: {child.name}"
                labels = [r for r in child.getRelationSet() if r.getRelationType() == pyatspi.RELATION_LABELLED_BY]
                if labels:
                    line += " | labelled by " + ",".join(labels[0].getTarget(j).name
                                                         for j in range(labels[0].getNTargets()))
                if role == "spin button":
                    value = child.queryValue()
                    line += f" | value {value.currentValue:g} of {value.minimumValue:g}..{value.maximumValue:g}"
                elif role == "text":
                    line += " | text " + child.queryText().getText(0, -1)
                if child.description:
                    line += " | " + child.description
                print(line)
            if child.getRoleName() != "table":
                pending.append(child)
    return 0


def ask_end(title):
    window = find_window(title)
    if not window:
        return 1
    # A field that loops would hold each question for good: a few seconds
    # each, then the question counts as unanswered.
    pyatspi.setTimeout(5000, 5000)
    fields = []
    pending = [window]
    while pending:
        acc = pending.pop(0)
        for i in range(acc.childCount):
            child = acc.getChildAtIndex(i)
            if child is None:
                continue
            if child.getRoleName() in ("text", "spin button"):
                fields.append(child)
            if child.getRoleName() != "table":
                pending.append(child)
    boundaries = (("word", pyatspi.TEXT_BOUNDARY_WORD_START), ("line", pyatspi.TEXT_BOUNDARY_LINE_START),
                  ("sentence", pyatspi.TEXT_BOUNDARY_SENTENCE_START), ("word end", pyatspi.TEXT_BOUNDARY_WORD_END))
    for field in fields:
        label = field.name or field.getRoleName()
        try:
            text = field.queryText()
            end = text.characterCount
            answers = []
            for name, boundary in boundaries:
                at = text.getTextAtOffset(end, boundary)
                text.getTextBeforeOffset(end, boundary)
                text.getTextAfterOffset(end, boundary)
                answers.append(f"{name} {at[0]!r} {at[1]}-{at[2]}")
        except GLib.Error:
            print(f"no answer from {label}")
            return 1
        print(f"{label} ({end}): " + ", ".join(answers))
    print(f"answered {len(fields)}")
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
    if len(argv) == 2 and argv[0] == "controls":
        announce_reader()
        return controls(argv[1])
    if len(argv) == 2 and argv[0] == "ask-end":
        announce_reader()
        return ask_end(argv[1])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
