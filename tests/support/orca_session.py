"""What both Orca checks need around the reader: a missing tool, the
processes of a session ended by their own ids, and a bounded wait."""

import os
import shutil
import signal
import subprocess
import time


class Missing(Exception):
    pass


def need(tool):
    path = shutil.which(tool)
    if not path:
        raise Missing(tool)
    return path


class Session:
    """Every process this check starts, ended by their own ids."""

    def __init__(self, root=None):
        self.root = root
        self.procs = []
        self.env = dict(os.environ)

    def start(self, args, env=None, **kw):
        proc = subprocess.Popen(args, env=env or self.env, start_new_session=True, **kw)
        self.procs.append(proc)
        return proc

    def stop(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                try:
                    os.killpg(proc.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for proc in reversed(self.procs):
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(proc.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                proc.wait(5)


def wait_for(cond, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = cond()
        if value:
            return value
        time.sleep(0.05)
    return cond()
