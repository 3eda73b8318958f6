/*
 * Starts the viewer program from the program folder when F2 is pressed. The file is checked first,
 * then handed to the starter that was set or, without one, to a detached process; either failure
 * is told in a message box.
 */
#include "viewerkey.h"

#include "toolkit/application.h"
#include "toolkit/modal.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace viewerkey {

namespace {

Starter& starter()
{
    static Starter current;
    return current;
}

void tell(const QString& text)
{
    ui::showMessage(ui::MessageKind::Message, QStringLiteral("Information"), text, ui::MessageIcon::Information);
}

}  // namespace

void setStarter(Starter s) { starter() = std::move(s); }

void start() { start(Application.ExeFolder()); }

void start(const QString& programFolder)
{
    const QString program = QDir(programFolder).filePath(QLatin1String(kProgramName));
    if (!QFileInfo(program).isExecutable()) {
        tell(QStringLiteral("Das Programm „Quorvel-Messungen“ ist nicht installiert (erwartet als %1). "
                            "Installieren Sie Quorvel erneut.")
                 .arg(program));
        return;
    }
    // A detached viewer keeps running after this program ends; true says only that it started, not
    // how it fares later.
    const bool started = starter() ? starter()(program) : QProcess::startDetached(program, {});
    if (!started)
        tell(QStringLiteral("Das Programm „Quorvel-Messungen“ (%1) ließ sich nicht starten.").arg(program));
}

ViewerKey::ViewerKey(QWidget* window, QObject* parent) : WindowKey(window, Qt::Key_F2, [] { start(); }, parent) {}

}  // namespace viewerkey
