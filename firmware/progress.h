#pragma once
// Where a load stands, as the loader reports it, and its texts: the window
// and the terminal show the same words.

#include <QString>

namespace firmware {

struct Progress {
    enum class Step { Connecting, Deleting, Loading, Unlocking, Checking };
    Step step = Step::Connecting;
    int block = 0;   // blocks stored in this download
    int blocks = 0;  // blocks of the image
    int restarts = 0;  // downloads started again (the brick lost one, or refused the image)
    double secondsLeft = -1;  // -1 while unknown
};

// The step's line: "Verbinde mit dem Brick …", "Lade die Firmware in 82
// Blöcken …", or, once the image goes again from its start, which try.
QString stepText(const Progress& p);
// The step's text while the image goes again from its start.
QString againText(int restarts);
// "noch etwa 1:05 min".
QString timeLeftText(double seconds);

}  // namespace firmware
