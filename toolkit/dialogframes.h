#pragma once
// The screen right after a dialog closed, while work holds the event loop
// (the office's start holds it for some 1.5 s). On X11 the window below
// does not show its own picture again by itself: the window manager takes
// the dialog's frame away in its own time, the X server leaves the frame's
// pixels where they were (our windows have no background), and Qt sends the
// picture anew only for the expose that it handles in the event loop.
// DialogFrames and paintNow do this without the event loop: they make
// requests to the X server and wait for its answers, and run no queued
// input, timer or handler of the program. Elsewhere (offscreen) paintNow is
// a plain repaint and DialogFrames does nothing.

#include <QList>

class QWidget;

namespace ui {

class DialogFrames {
public:
    // Notes the windows on the screen that show the dialog and its popups
    // (on X11 the top-level windows, the window manager's frames): to be
    // called while the dialog is still shown.
    void note(const QWidget& dialog);
    // After the dialog was hidden or destroyed: waits until none of the noted
    // windows is on the screen any more, at most timeoutMs.
    void waitUntilGone(int timeoutMs) const;

private:
    QList<quint32> m_windows;
};

// Paints the window anew at once and, on X11, waits until the X server has
// the picture. A paint only: no queued input, timer or handler runs.
void paintNow(QWidget& window);

}  // namespace ui
