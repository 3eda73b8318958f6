#!/usr/bin/python3
"""What a screen reader finds in a window: each control of it, one line
"ROLE<tab>NAME<tab>DESCRIPTION", read through the accessibility bus as a
reader reads it. Tables are listed, not their cells.

  accessible_names.py WINDOW

Exit codes: 0 done, 1 the window was not found, 2 usage.
"""

import sys
import time

import pyatspi

# The roles a user reaches with the keyboard or a reader names.
CONTROLS = {
    pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TABLE, pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY,
    pyatspi.ROLE_MENU, pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_PANEL, pyatspi.ROLE_CHART,
    pyatspi.ROLE_IMAGE, pyatspi.ROLE_LABEL, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_COMBO_BOX,
    pyatspi.ROLE_GROUPING, pyatspi.ROLE_FILLER, pyatspi.ROLE_CANVAS, pyatspi.ROLE_MENU_BAR,
}


def find(title, seconds=30):
    deadline = time.time() + seconds
    while time.time() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is None:
                continue
            for window in app:
                if window is not None and window.name == title:
                    return window
        time.sleep(0.3)
    return None


def walk(node, out):
    try:
        role = node.getRole()
    except Exception:
        return
    if role in CONTROLS:
        out.append("%s\t%s\t%s" % (node.getRoleName(), node.name, node.description))
    if role == pyatspi.ROLE_TABLE:
        return
    for child in node:
        if child is not None:
            walk(child, out)


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    window = find(sys.argv[1])
    if window is None:
        return 1
    lines = []
    walk(window, lines)
    print("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
