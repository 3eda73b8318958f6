/*
 * Offers application-wide services through one global object: error reports, event pumping,
 * program paths, the override cursor and Qt's German texts. Events go through notify into guard,
 * which reports a handler's exception as a message. The exception therefore does not unwind into
 * Qt's event loop.
 */
#include "application.h"

#include "modal.h"
#include "ole/error.h"

#include <QCursor>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>

TApplication Application;

QString withFullStop(const QString& text)
{
    // Compares character codes: "Fehler" gains a stop, while a text ending in "." or "!" stays
    // unchanged, as neither code is above that of ".".
    if (!text.isEmpty() && text.back().unicode() > u'.')
        return text + QLatin1Char('.');
    return text;
}

QString TApplication::exceptionText(const std::exception& e)
{
    if (const auto* own = dynamic_cast<const ole::Exception*>(&e))
        return own->text();
    return QString::fromUtf8(e.what());
}

void TApplication::ShowException(const QString& text)
{
    ui::showMessage(ui::MessageKind::ErrorReport, Title, withFullStop(text), ui::MessageIcon::Error);
}

void TApplication::guard(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const std::exception& e) {
        ShowException(exceptionText(e));
    } catch (...) {
        ShowException(QStringLiteral("Unbekannte Ausnahme"));
    }
}

void TApplication::ProcessMessages()
{
    // Handlers run inside this call, so state the caller relies on may have changed when it
    // returns.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

QString TApplication::ExeName() const { return QCoreApplication::applicationFilePath(); }

QString TApplication::ExeFolder() const
{
    QString folder = QCoreApplication::applicationDirPath();
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

void TApplication::SetCursor(Qt::CursorShape shape)
{
    // Qt stacks override cursors; replacing the top one keeps repeated calls from piling up
    // entries that would each need a restore.
    if (QGuiApplication::overrideCursor())
        QGuiApplication::changeOverrideCursor(QCursor(shape));
    else
        QGuiApplication::setOverrideCursor(QCursor(shape));
}

void TApplication::LoadGermanTranslations()
{
    // Owned by the application object, so it lives as long as the texts are used.
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (translator->load(QStringLiteral("qtbase_de"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

bool TQApplication::notify(QObject* receiver, QEvent* event)
{
    // Stays false if the handler throws, since the assignment is then never reached.
    bool result = false;
    Application.guard([&] { result = QApplication::notify(receiver, event); });
    return result;
}
