"""A speech server for Orca that writes instead of speaking.

Orca loads it by module name (its setting "speechServerFactory"), found on
PYTHONPATH. Every utterance becomes one line "SECONDS<TAB>TEXT" appended to
the file that QUORVEL_SPEECH_LOG names, so a test can read what a pupil
would have heard, and when.
"""

import os
import time

from orca import speechserver


def _write(text):
    text = " ".join(str(text).split())
    if not text:
        return
    with open(os.environ["QUORVEL_SPEECH_LOG"], "a", encoding="utf-8") as log:
        log.write(f"{time.monotonic():.3f}\t{text}\n")


class SpeechServer(speechserver.SpeechServer):
    _active = None

    @staticmethod
    def getFactoryName():
        return "Datei"

    @staticmethod
    def getSpeechServers():
        return [SpeechServer.getSpeechServer()]

    @staticmethod
    def getSpeechServer(info=None):
        if SpeechServer._active is None:
            SpeechServer._active = SpeechServer()
        return SpeechServer._active

    @staticmethod
    def shutdownActiveServers():
        SpeechServer._active = None

    def getInfo(self):
        return ["Datei", "file"]

    def getVoiceFamilies(self):
        return []

    def speak(self, text=None, acss=None, interrupt=True):
        if text:
            _write(text)

    def speakCharacter(self, character, acss=None):
        _write(character)

    def speakKeyEvent(self, event, acss=None):
        pass

    def sayAll(self, utteranceIterator, progressCallback):
        for context, _acss in utteranceIterator:
            _write(context.utterance)

    def increaseSpeechRate(self, step=5):
        pass

    def decreaseSpeechRate(self, step=5):
        pass

    def increaseSpeechPitch(self, step=0.5):
        pass

    def decreaseSpeechPitch(self, step=0.5):
        pass

    def stop(self):
        pass

    def shutdown(self):
        pass

    def reset(self, text=None, acss=None):
        pass
