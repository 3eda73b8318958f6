#!/usr/bin/python3
"""The window as a pupil with Orca hears it.

Runs the real quorvel against the real virtual brick on a private X server
with openbox, a session bus of its own with the accessibility bus, and Orca
with a speech server that writes what it would say to a file
(tests/support/speech_to_file.py). Then it works the window by keyboard as
the pupil does: Tab through every control, Up in "Flankensteilheit", Space on
"Data-Download", Down in the grid, Space on "Pgr-Upload". After each step it
compares what Orca said with the control's label and value.

  orca_check.py --quorvel BIN --brick BIN [--log FILE]

FILE gets every spoken line, each step's lines under a heading, and the
verdict of each step. Exit codes: 0 every step heard as expected, 1 a step
was not, 2 usage, 77 a tool is missing (ctest counts that as skipped).
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import json

HERE = os.path.dirname(os.path.abspath(__file__))
SUPPORT = os.path.join(os.path.dirname(HERE), "support")
sys.path.insert(0, SUPPORT)
from orca_session import Missing, Session, need, wait_for  # noqa: E402
RECORDS = 30  # the brick's log: 30 samples, which the sample count field shows

# One step: a name, the keys the pupil presses, what must be heard (each
# text a part of the step's lines; a number a word of its own), and what must
# not (a number cut short).
STEPS = [
    # The window connects when it is first shown: the status bar's result.
    ("Fenster öffnet", None, ["Quorvel", "Verbindung OK"]),
    ("Tab: Tabelle", "Tab", ["Messdaten"]),
    ("Tab: Data-Download", "Tab", ["Data-Download"]),
    ("Tab: Pgr-Upload", "Tab", ["Pgr-Upload"]),
    ("Tab: Zeitintervall", "Tab", ["Zeitintervall in ms", "1000"], ["100"]),
    ("Tab: Sensortyp", "Tab", ["Sensortyp", "Licht"]),
    ("Tab: Sensormode", "Tab", ["Sensormode", "Prozent"]),
    ("Tab: Sensoranschluss", "Tab", ["Sensoranschluss", "1"]),
    ("Tab: Flankensteilheit", "Tab", ["Flankensteilheit", "0"]),
    ("Up: Flankensteilheit 1", "Up", ["1"]),
    ("Up: Flankensteilheit 2", "Up", ["2"]),
    ("Tab: Datenerfassung", "Tab", ["mit Piep"]),
    ("Tab: Programmnr.", "Tab", ["Programmnr.", "1"]),
    ("Tab: Data-Export", "Tab", ["Data-Export"]),
    ("Tab: Anzahl der Messw.", "Tab", ["Anzahl der Messw.", "30"], ["3"]),
    ("Tab: Tabelle", "Tab", ["Messdaten"]),
    ("Tab: Data-Download", "Tab", ["Data-Download"]),
    ("Space: Data-Download", "space", None),  # the download; nothing needs be said
    ("Shift+Tab: Tabelle", "shift+Tab", ["Messdaten"]),
    ("Down: Zeile 2", "Down", ["2", "Sensor Value"]),
    ("Down: Zeile 3", "Down", ["3", "Sensor Value"]),
    ("Tab: Data-Download", "Tab", ["Data-Download"]),
    ("Tab: Pgr-Upload", "Tab", ["Pgr-Upload"]),
    ("Space: Pgr-Upload", "space", ["Übertragung erfolgreich"]),
]


def german_locale(root, env):
    """de_DE.UTF-8, so Orca speaks its roles in German; made in a folder of
    the check's own when the system has not generated it."""
    have = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
    if "de_DE.utf8" not in have:
        where = os.path.join(root, "locale")
        os.makedirs(where)
        made = subprocess.run(["localedef", "-i", "de_DE", "-f", "UTF-8", os.path.join(where, "de_DE.UTF-8")],
                              capture_output=True, text=True)
        if made.returncode not in (0, 1) or not os.path.isdir(os.path.join(where, "de_DE.UTF-8")):
            raise Missing("locales (de_DE.UTF-8): " + made.stderr.strip())
        env["LOCPATH"] = where
    env["LANG"] = "de_DE.UTF-8"
    env["LANGUAGE"] = "de"
    env.pop("LC_ALL", None)


def orca_settings(config):
    os.makedirs(os.path.join(config, "orca"), exist_ok=True)
    common = {
        "speechServerFactory": "speech_to_file",
        "speechServerInfo": None,
        "enableSpeech": True,
        "enableBraille": False,
        "enableBrailleMonitor": False,
        "enableKeyEcho": False,
        "enablePrintableKeys": False,
        "enableModifierKeys": False,
        "enableNavigationKeys": False,
        "enableActionKeys": False,
        "enableSound": False,
        "enableTutorialMessages": False,
        "firstStart": False,
    }
    profile = dict(common, profile=["Default", "default"])
    with open(os.path.join(config, "orca", "user-settings.conf"), "w") as f:
        json.dump({"general": dict(common, startingProfile=["Default", "default"], activeProfile=["Default", "default"]),
                   "profiles": {"default": profile}, "pronunciations": {}, "keybindings": {}}, f)


class Speech:
    def __init__(self, path):
        self.path = path
        self.seen = 0

    def lines(self):
        try:
            with open(self.path, encoding="utf-8") as f:
                return [line.rstrip("\n").split("\t", 1)[-1] for line in f]
        except FileNotFoundError:
            return []

    def new(self, complete=lambda said: True, settle=0.8, bound=8.0):
        """The lines said since the last call: waits until they are complete
        (what the step expects has been said) and Orca has then been quiet
        for settle seconds, at most bound seconds in all."""
        start = time.monotonic()
        last_count, last_change = len(self.lines()), time.monotonic()
        while time.monotonic() - start < bound:
            lines = self.lines()
            if len(lines) != last_count:
                last_count, last_change = len(lines), time.monotonic()
            if len(lines) > self.seen and complete(lines[self.seen:]) \
                    and time.monotonic() - last_change >= settle:
                break
            time.sleep(0.05)
        lines = self.lines()
        said = lines[self.seen:]
        self.seen = len(lines)
        return said


def heard(said, expected, unwanted=()):
    """What of the expected was not heard, and what of the unwanted was."""
    words = " ".join(said)
    tokens = words.replace(".", " ").replace(",", " ").split()
    missing = []
    for text in expected:
        if (text not in tokens) if text.isdigit() else (text not in words):
            missing.append(text)
    for text in unwanted:
        if text in tokens:
            missing.append("nicht: " + text)
    return missing


def tail(path, lines=40):
    try:
        with open(path, errors="replace") as f:
            return "".join(f.readlines()[-lines:])
    except FileNotFoundError:
        return ""


def run(args):
    for tool in ("Xvfb", "openbox", "xdotool", "dbus-daemon", "orca", "localedef"):
        need(tool)
    if not os.path.exists("/usr/libexec/at-spi-bus-launcher"):
        raise Missing("at-spi2-core")

    root = tempfile.mkdtemp(prefix="orca-check-")
    session = Session(root)
    env = session.env
    runtime = os.path.join(root, "run")
    os.makedirs(runtime, mode=0o700)
    env.update(XDG_RUNTIME_DIR=runtime, HOME=os.path.join(root, "home"),
               XDG_CONFIG_HOME=os.path.join(root, "config"), XDG_DATA_HOME=os.path.join(root, "data"),
               XDG_CACHE_HOME=os.path.join(root, "cache"), XDG_STATE_HOME=os.path.join(root, "state"))
    for d in ("home", "data", "cache", "state"):
        os.makedirs(os.path.join(root, d))
    german_locale(root, env)
    log_lines = []
    failures = 0
    try:
        # The X server picks a free display and says its number.
        xvfb = session.start(["Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                              "-noreset"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        display = xvfb.stdout.readline().decode().strip()
        if not display:
            raise RuntimeError("Xvfb did not start")
        env["DISPLAY"] = ":" + display
        env.pop("WAYLAND_DISPLAY", None)
        env["QT_QPA_PLATFORM"] = "xcb"

        bus = session.start(["dbus-daemon", "--session", "--nofork", "--print-address=1",
                             "--address=unix:path=" + os.path.join(runtime, "bus")],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().decode().strip()
        session.start(["openbox"], stderr=subprocess.DEVNULL)
        if not wait_for(lambda: subprocess.run(["xdotool", "get_num_desktops"], env=env, capture_output=True)
                        .returncode == 0, 30):
            raise RuntimeError("openbox did not start")
        session.start(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], stderr=subprocess.DEVNULL)

        trace = os.path.join(root, "brick.trace")
        brick = session.start([args.brick, "--headless", "--port", "1", "--trace", trace, "--log-preset",
                               str(RECORDS), "--sensor", "1=const:57"], stdout=subprocess.PIPE)
        if b"bereit" not in brick.stdout.readline():
            raise RuntimeError("the virtual brick did not start")

        speech = Speech(os.path.join(root, "speech.log"))
        orca_env = dict(env, PYTHONPATH=SUPPORT, QUORVEL_SPEECH_LOG=speech.path, GTK_A11Y="none")
        # Orca 43 keeps its settings under the user's data folder.
        orca_settings(env["XDG_DATA_HOME"])
        session.start(["orca", "--replace", "--debug-file=" + os.path.join(root, "orca.debug")], env=orca_env, stdout=subprocess.DEVNULL,
                      stderr=open(os.path.join(root, "orca.err"), "w"))
        # Orca says that it runs once its speech is up.
        if not wait_for(lambda: speech.lines(), 60):
            raise RuntimeError("Orca said nothing on its start: " + open(os.path.join(root, "orca.err")).read()
                               + tail(os.path.join(root, "orca.debug")))
        log_lines.append("== Orca startet")
        log_lines += ["   " + line for line in speech.new()]

        app_env = dict(env, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
        quorvel = session.start([args.quorvel], env=app_env, stderr=open(os.path.join(root, "quorvel.err"), "w"))
        window = wait_for(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Quorvel$"],
                                                 env=env, capture_output=True, text=True).stdout.split(), 30)
        if not window:
            raise RuntimeError("no window Quorvel")
        window = window[0]
        # The connect has run when the brick has answered its calls.
        def connected():
            try:
                with open(trace) as f:
                    return len(f.read().splitlines()) >= 3
            except FileNotFoundError:
                return False
        if not wait_for(connected, 10):
            subprocess.run(["xdotool", "windowactivate", "--sync", window], env=env)
        if not wait_for(connected, 20):
            raise RuntimeError("the window did not connect")

        for name, keys, expected, *unwanted in STEPS:
            if keys:
                subprocess.run(["xdotool", "key", keys], env=env)
            if keys == "space" and name.endswith("Data-Download"):
                # The download's end: its last entry asked for, and the
                # window's note that the whole log came. Keys pressed before
                # that would run inside the download's last pass, where an
                # upload still finds the log not kept and asks.
                state = os.path.join(root, "state", "quorvel", "brick.txt")
                def downloaded():
                    with open(trace) as f:
                        if f"ReadLogEntries {RECORDS - 1} 1" not in f.read():
                            return False
                    try:
                        with open(state, encoding="utf-8") as f:
                            return re.search(r"^Vollständig geladen: \d", f.read(), re.M) is not None
                    except OSError:
                        return False
                wait_for(downloaded, 60)
            said = speech.new(lambda lines: not heard(lines, expected or []), bound=15.0 if expected else 3.0)
            missing = heard(said, expected or [], unwanted[0] if unwanted else ())
            verdict = "ok" if not missing else "FEHLT: " + " | ".join(missing)
            if missing:
                failures += 1
            log_lines.append(f"== {name} [{verdict}]")
            log_lines += ["   " + line for line in said]
        if quorvel.poll() is not None:
            log_lines.append(f"== quorvel ended with {quorvel.returncode}")
            failures += 1
    finally:
        session.stop()
        text = "\n".join(log_lines) + "\n" + f"== {failures} step(s) not heard as expected\n"
        print(text, end="")
        if args.log:
            with open(args.log, "w", encoding="utf-8") as f:
                f.write(text)
        if args.keep:
            shutil.copytree(root, args.keep, dirs_exist_ok=True, ignore=shutil.ignore_patterns("run"))
        shutil.rmtree(root, ignore_errors=True)
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quorvel", required=True)
    parser.add_argument("--brick", required=True)
    parser.add_argument("--log")
    parser.add_argument("--keep", help="a folder that gets Orca's debug log and the programs' output")
    args = parser.parse_args()
    try:
        return run(args)
    except Missing as missing:
        print(f"orca_check: needs {missing}", file=sys.stderr)
        return 77


if __name__ == "__main__":
    sys.exit(main())
