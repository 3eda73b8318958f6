#include "viewerkey.h"

#include "toolkit/application.h"
#include "toolkit/modal.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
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
    const bool started = starter() ? starter()(program) : QProcess::startDetached(program, {});
    if (!started)
        tell(QStringLiteral("Das Programm „Quorvel-Messungen“ (%1) ließ sich nicht starten.").arg(program));
}

ViewerKey::ViewerKey(QWidget* window, QObject* parent) : QObject(parent), m_window(window)
{
    if (qApp)
        qApp->installEventFilter(this);
}

ViewerKey::~ViewerKey()
{
    if (qApp)
        qApp->removeEventFilter(this);
}

bool ViewerKey::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress || !m_window || !watched->isWidgetType())
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_F2 || key->modifiers() != Qt::NoModifier || key->isAutoRepeat())
        return false;
    // Only keys meant for the window: not those of a box or dialog above it.
    if (static_cast<QWidget*>(watched)->window() != m_window || QApplication::activeModalWidget())
        return false;
    Application.guard([] { start(); });
    return true;
}

}  // namespace viewerkey
