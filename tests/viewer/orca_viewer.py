#!/usr/bin/python3
"""The viewer of the kept measurements as a pupil with Orca hears it.

Keeps two runs (30 Celsius values at 1 s, and one whose program is unknown)
in a folder of its own, starts quorvel-messungen on a private X server with
openbox, a session bus with the accessibility bus, and Orca with a speech
server that writes what it would say to a file. Then it works the window by
keyboard: Tab through the runs list, the notes, the settings of the run, the
graph (arrow keys step the readout), the figures and the values table, and
compares what Orca said after each step with what the control holds.

  orca_viewer.py --viewer BIN --speech DIR [--log FILE]

DIR holds the speech module speech_to_file.py (tests/support/ of the
screen-reader checks). FILE gets every spoken line, each step's lines under
a heading, and the verdict of each step. Exit codes: 0 every step heard as
expected, 1 a step was not, 2 usage, 77 a tool is missing.
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "support"))
from orca_session import Missing, Session, wait_for  # noqa: E402

# One step: a name, the key pressed (None: only listen), the texts that
# must be among the step's spoken lines, and words that must not (a number
# cut short).
STEPS = [
    ("Fenster öffnet", None, ["Quorvel-Messungen"]),
    ("Down: zweite Messung", "Down", ["12"]),
    ("Up: erste Messung", "Up", ["30", "1 s"]),
    ("Tab: Titel", "Tab", ["Titel"]),
    ("Tab: Notiz", "Tab", ["Notiz"]),
    ("Tab: Titel und Notiz speichern", "Tab", ["Titel und Notiz speichern"]),
    ("Tab: Eingang", "Tab", ["Eingang", "1"]),
    ("Tab: Sensortyp", "Tab", ["Sensortyp", "Temp"]),
    ("Tab: Modus", "Tab", ["Modus", "Celsius"]),
    ("Tab: Zeitintervall", "Tab", ["Zeitintervall in ms", "1000"], ["100"]),
    ("Tab: Einstellungen speichern", "Tab", ["Einstellungen speichern"]),
    ("Tab: Graph", "Tab", ["Graph der gewählten Messungen"]),
    # The first step puts the cursor on the first point.
    ("Right: Cursor 0 s", "Right", ["0 s", "20,0 °C"]),
    ("Right: Cursor 1 s", "Right", ["1 s", "20,3 °C"]),
    ("Tab: Kennzahlen", "Tab", ["Kennzahlen"]),
    ("Tab: Werte", "Tab", ["Werte"]),
    ("Down: Wert 3", "Down", ["2 s", "20,6 °C"]),
]


def keep_runs(folder):
    """A Celsius run of 30 values at 1 s with its settings file, and an
    older run of 12 values without one, as a download keeps them."""
    os.makedirs(folder)
    head = "Datennummer;Quellenart;Quellennr.;Wert\n"
    celsius = [200 + 3 * i - (7 * (i - 15) if i > 15 else 0) for i in range(30)]
    with open(os.path.join(folder, "2026-12-18 10-15-03.csv"), "w", encoding="utf-8") as f:
        f.write(head + "".join(f"{k};Sensor Value;1;{v}\n" for k, v in enumerate(celsius, 1)))
    with open(os.path.join(folder, "2026-12-18 10-15-03.txt"), "w", encoding="utf-8") as f:
        f.write("Eingang: 1\nSensortyp: Temp\nModus: Celsius\nFlankensteilheit: 0\n"
                "Zeitintervall in ms: 1000\nAnzahl der Messwerte: 30\nPiep: ohne Piep\nProgrammnr.: 1\n")
    with open(os.path.join(folder, "2026-12-18 09-15-03.csv"), "w", encoding="utf-8") as f:
        f.write(head + "".join(f"{k};Sensor Value;1;{690 + k}\n" for k in range(1, 13)))


class Speech:
    def __init__(self, path):
        self.path = path
        self.seen = 0
        open(path, "w").close()

    def lines(self):
        with open(self.path, encoding="utf-8") as f:
            return [line.rstrip("\n").split("\t", 1)[-1] for line in f]

    def new(self, expected, bound=8.0):
        """The lines said since the last call: until every expected text is
        among them and nothing more came for a moment, at most bound s."""
        def done():
            said = " ".join(self.lines()[self.seen:])
            return all(e in said for e in expected)
        wait_for(done, bound)
        count = len(self.lines())
        while wait_for(lambda: len(self.lines()) > count, 0.6):
            count = len(self.lines())
        said = self.lines()[self.seen:]
        self.seen = len(self.lines())
        return said


def orca_settings(home_dirs):
    common = {"speechServerFactory": "speech_to_file", "speechServerInfo": None, "enableSpeech": True,
              "enableBraille": False, "enableKeyEcho": False, "enableEchoByWord": False,
              "enableEchoByCharacter": False, "onlySpeakDisplayedText": False}
    settings = {"general": dict(common), "profiles": {"default": dict(common, profile=["Default", "default"])},
                "pronunciations": {}, "keybindings": {}}
    for home in home_dirs:
        os.makedirs(os.path.join(home, "orca"), exist_ok=True)
        with open(os.path.join(home, "orca", "user-settings.conf"), "w") as f:
            json.dump(settings, f)


def run(args):
    for tool in ("Xvfb", "openbox", "xdotool", "dbus-daemon", "orca"):
        if not shutil.which(tool):
            raise Missing(tool)
    if not os.path.isfile(os.path.join(args.speech, "speech_to_file.py")):
        raise Missing("speech_to_file.py in " + args.speech)
    root = tempfile.mkdtemp(prefix="orca-viewer-")
    session = Session()
    log = open(args.log, "w", encoding="utf-8")
    failed = 0
    try:
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        for name in ("home", "config", "data", "state", "runtime"):
            os.makedirs(os.path.join(root, name))
        os.chmod(os.path.join(root, "runtime"), 0o700)
        env.update(HOME=os.path.join(root, "home"), XDG_CONFIG_HOME=os.path.join(root, "config"),
                   XDG_DATA_HOME=os.path.join(root, "data"), XDG_STATE_HOME=os.path.join(root, "state"),
                   XDG_RUNTIME_DIR=os.path.join(root, "runtime"), LANG="de_DE.UTF-8", LANGUAGE="de")
        xvfb = session.start(["Xvfb", "-displayfd", "1", "-screen", "0", "1400x900x24", "-nolisten", "tcp"],
                             env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        env["DISPLAY"] = ":" + xvfb.stdout.readline().decode().strip()
        bus = session.start(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env,
                            stdout=subprocess.PIPE)
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().decode().strip()
        session.start(["openbox"], env, stderr=subprocess.DEVNULL)
        if not wait_for(lambda: subprocess.run(["xdotool", "get_num_desktops"], env=env,
                                               capture_output=True).returncode == 0, 30):
            raise RuntimeError("openbox did not start")
        session.start(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], env,
                      stderr=subprocess.DEVNULL)
        speech = Speech(os.path.join(root, "speech.log"))
        orca_settings([env["XDG_DATA_HOME"], env["XDG_CONFIG_HOME"]])
        orca_env = dict(env, PYTHONPATH=args.speech, QUORVEL_SPEECH_LOG=speech.path, GTK_A11Y="none")
        session.start(["orca", "--replace"], orca_env, stdout=subprocess.DEVNULL,
                      stderr=open(os.path.join(root, "orca.err"), "w"))
        # Orca says that it runs once its speech is up; on a busy machine
        # that may take a while.
        if not wait_for(lambda: speech.lines(), 60):
            raise RuntimeError("Orca said nothing on its start: " + open(os.path.join(root, "orca.err")).read())
        speech.new([], bound=2)
        folder = os.path.join(root, "home", "Quorvel-Messungen")
        keep_runs(folder)
        viewer_env = dict(env, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
        # The viewer reads the folder it is given through the documents
        # folder; its files given as arguments are chosen at the start.
        viewer_env["XDG_DOCUMENTS_DIR"] = os.path.join(root, "home")
        with open(os.path.join(env["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w") as f:
            f.write(f'XDG_DOCUMENTS_DIR="{os.path.join(root, "home")}"\n')
        session.start([args.viewer], viewer_env, stderr=open(os.path.join(root, "viewer.err"), "w"))
        if not wait_for(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Quorvel-Messungen$"],
                                               env=env, capture_output=True).returncode == 0, 30):
            raise RuntimeError("no window Quorvel-Messungen")
        for name, key, expected, *unwanted in STEPS:
            if key:
                subprocess.run(["xdotool", "key", "--clearmodifiers", key], env=env, check=True)
            said = speech.new(expected)
            text = " ".join(said)
            missing = [e for e in expected if e not in text]
            words = text.replace(".", " ").split()
            missing += [f"nicht „{u}“" for u in (unwanted[0] if unwanted else []) if u in words]
            failed += bool(missing)
            log.write(f"## {name}\n" + "".join(f"   {line}\n" for line in said))
            log.write(f"-> {'gehört' if not missing else 'FEHLT: ' + ', '.join(missing)}\n")
            log.flush()
    finally:
        session.stop()
        log.close()
        shutil.rmtree(root, ignore_errors=True)
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--viewer", required=True)
    parser.add_argument("--speech", required=True)
    parser.add_argument("--log", default="orca-viewer.log")
    try:
        args = parser.parse_args()
    except SystemExit:
        return 2
    try:
        return run(args)
    except Missing as missing:
        print(f"orca_viewer: needs {missing}", file=sys.stderr)
        return 77


if __name__ == "__main__":
    sys.exit(main())
