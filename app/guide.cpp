#include "guide.h"

#include "toolkit/application.h"
#include "toolkit/modal.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>

namespace guide {

namespace {

Opener& opener()
{
    static Opener current;
    return current;
}

QString inFolder(const QString& programFolder, const QString& relative)
{
    return QDir::cleanPath(programFolder + QLatin1Char('/') + relative + QLatin1Char('/') + QLatin1String(kPageName));
}

void tell(const QString& text)
{
    ui::showMessage(ui::MessageKind::Message, QStringLiteral("Information"), text, ui::MessageIcon::Information);
}

void tellNotShown(const QString& path)
{
    tell(QStringLiteral("Die Anleitung „Erste Schritte mit Quorvel“ ließ sich nicht anzeigen: "
                        "Auf diesem Rechner ist kein Programm zum Anzeigen von Webseiten eingerichtet. "
                        "Öffnen Sie die Datei %1 in einem Browser.")
             .arg(path));
}

// xdg-open that finds no browser fails within moments (exit 3); an end after
// this long is the browser's own, which it ran in the foreground.
constexpr int kOpenerFailsWithinMs = 10000;

// The desktop's opener, xdg-open, run so that its failure is heard: Qt's
// own start of it counts a start as success, and an xdg-open without a
// browser left the window silent. Without xdg-open, Qt's other ways.
bool openWithDesktop(const QUrl& url, const QString& path)
{
    const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (xdgOpen.isEmpty())
        return QDesktopServices::openUrl(url);
    auto* process = new QProcess(qApp);
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    QElapsedTimer since;
    since.start();
    QObject::connect(process, &QProcess::finished, process, [process, since, path](int code, QProcess::ExitStatus status) {
        const bool failed = (status != QProcess::NormalExit || code != 0) && !since.hasExpired(kOpenerFailsWithinMs);
        process->deleteLater();
        if (failed)
            Application.guard([&] { tellNotShown(path); });
    });
    process->start(xdgOpen, {url.toString()});
    if (!process->waitForStarted()) {
        process->deleteLater();
        return false;
    }
    return true;
}

}  // namespace

QString installedPath(const QString& programFolder)
{
    // Where the installation puts the guide, seen from the program folder.
    return inFolder(programFolder, QStringLiteral(QUORVEL_GUIDE_FROM_PROGRAM));
}

QString find(const QString& programFolder)
{
    // The build tree keeps its copy beside bin/, where the programs are.
    for (const QString& path : {installedPath(programFolder), inFolder(programFolder, QStringLiteral("../share/doc/quorvel"))}) {
        if (QFileInfo(path).isFile())
            return path;
    }
    return {};
}

void setOpener(Opener o) { opener() = std::move(o); }

void open() { open(Application.ExeFolder()); }

void open(const QString& programFolder)
{
    const QString path = find(programFolder);
    if (path.isEmpty()) {
        tell(QStringLiteral("Die Anleitung „Erste Schritte mit Quorvel“ ist nicht installiert "
                            "(erwartet in %1). Installieren Sie Quorvel erneut; "
                            "„man quorvel“ beschreibt das Fenster ebenfalls.")
                 .arg(installedPath(programFolder)));
        return;
    }
    const QUrl url = QUrl::fromLocalFile(path);
    const bool opened = opener() ? opener()(url) : openWithDesktop(url, path);
    if (!opened)
        tellNotShown(path);
}

HelpKey::HelpKey(QWidget* window, QObject* parent) : WindowKey(window, Qt::Key_F1, [] { open(); }, parent) {}

}  // namespace guide
