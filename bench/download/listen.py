#!/usr/bin/env python3
"""An accessibility client that follows a window as a screen reader does: it
asks the registry for the events a reader follows, so the application sends
them; it reads the name and role of each event's source, as a reader does
before it speaks; and when a window is activated it reads that window's
whole tree once, the table's cells included, as a reader that keeps its own
picture of the window does. Prints "ready" once listening and, when ended
(SIGTERM), how many events it heard and how many objects it read.

Usage: listen.py [LOG]   LOG: a file that gets a line "read N" after each
window it has read (N objects), so a benchmark can wait for the reader.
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

heard = 0
read = 0
stopping = False
bus = None
log = sys.argv[1] if len(sys.argv) > 1 else None


def a11y_bus():
    """The accessibility bus, which the session bus names."""
    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    address = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                                GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, -1, None).unpack()[0]
    return Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)


def read_tree(node):
    """Every object below node, each object's children in one call, as a
    reader that keeps a picture of the window asks for them."""
    global read, bus
    bus = bus or a11y_bus()
    pending = [(node.app.bus_name, node.path)]
    while pending and not stopping:
        name, path = pending.pop()
        try:
            children = bus.call_sync(name, path, "org.a11y.atspi.Accessible", "GetChildren", None,
                                     GLib.VariantType("(a(so))"), Gio.DBusCallFlags.NONE, 10000, None).unpack()[0]
        except GLib.Error:  # an object gone meanwhile is no error of a reader
            continue
        read += 1
        pending.extend(children)


def on_event(event):
    global heard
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
    global stopping
    stopping = True
    pyatspi.Registry.stop()


for name in EVENTS:
    pyatspi.Registry.registerEventListener(on_event, name)
signal.signal(signal.SIGTERM, stop)
print("ready", flush=True)
pyatspi.Registry.start()
print(f"events {heard}, objects read {read}", flush=True)
