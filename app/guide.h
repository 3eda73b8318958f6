#pragma once
// The guide "Erste Schritte mit Quorvel": an HTML page installed with the
// programs, opened in the desktop's browser by F1 in the main window. The
// window itself gets no control for it; the key is the application's.

#include "app/windowkey.h"

#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>

namespace guide {

// The page's file name, in the guide's folder.
inline constexpr char kPageName[] = "erste-schritte.html";

// The installed guide's path for a program in programFolder, whether or not
// the file is there: the one the message names when it is missing.
QString installedPath(const QString& programFolder);
// The guide for a program in programFolder: the installed one, else the
// build tree's copy; empty when neither exists.
QString find(const QString& programFolder);

// How a page is handed to the desktop; true when the desktop took it.
// Tests record it here instead of starting a browser. The desktop's own
// opener may also fail after it took the page (xdg-open without a browser);
// that failure is told in the same box, once it is known.
using Opener = std::function<bool(const QUrl&)>;
// Installs an opener (an empty one restores the desktop's).
void setOpener(Opener opener);

// Opens the guide of a program in programFolder (the running one's by
// default); a missing guide, or a desktop that cannot show it, is told in
// a box and changes nothing else.
void open(const QString& programFolder);
void open();

// F1 in window (in any of its controls) opens the guide.
class HelpKey : public WindowKey {
public:
    explicit HelpKey(QWidget* window, QObject* parent = nullptr);
};

}  // namespace guide
