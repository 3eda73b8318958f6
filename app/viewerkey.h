#pragma once
// F2 in the main window starts the viewer of the kept measurements,
// "Quorvel-Messungen", a program of its own beside quorvel. Like F1, the
// key is the application's: the window keeps its components and its
// handlers as they are.

#include "app/windowkey.h"

#include <QString>
#include <QWidget>
#include <functional>

namespace viewerkey {

// The viewer's program name, in the program folder.
inline constexpr char kProgramName[] = "quorvel-messungen";

// How the program is started, detached; true when it started. Tests record
// it here instead.
using Starter = std::function<bool(const QString& program)>;
// Installs a starter (an empty one restores the real start).
void setStarter(Starter starter);

// Starts the viewer of a program in programFolder (the running one's by
// default); one that is missing or does not start is told in a box.
void start(const QString& programFolder);
void start();

// F2 in the window starts the viewer.
class ViewerKey : public WindowKey {
public:
    explicit ViewerKey(QWidget* window, QObject* parent = nullptr);
};

}  // namespace viewerkey
