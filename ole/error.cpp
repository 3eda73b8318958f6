/*
 * Turns failure codes and server descriptions into the text the user is shown. An OleError picks
 * its text when it is constructed: the trimmed description, else the trimmed system text for the
 * code, else the code in hex. The description is also kept as it came, and className() decides by
 * it.
 */
#include "error.h"

namespace ole {

// m_text is declared before m_utf8, so the UTF-8 copy has to be taken from m_text: message has
// been moved from by then. Holding the copy as a member keeps the pointer from what() valid as
// long as the exception lives.
Exception::Exception(QString message) : m_text(std::move(message)), m_utf8(m_text.toStdString()) {}

OleError::OleError(HResult code, const QString& description)
    : Exception(oleErrorText(code, description)), m_code(code), m_description(description)
{
}

QString OleError::className() const
{
    // An error with the server's own description is an exception the server
    // raised; one with only a code is a system failure.
    return m_description.isEmpty() ? QStringLiteral("EOleSysError") : QStringLiteral("EOleException");
}

// An empty result for a code outside the table is what sends oleErrorText on to the hex form.
QString systemMessage(HResult code)
{
    switch (code) {
    case hr::NotImplemented: return QStringLiteral("Nicht implementiert");
    case hr::NoInterface: return QStringLiteral("Schnittstelle nicht unterstützt");
    case hr::Fail: return QStringLiteral("Unbekannter Fehler");
    case hr::Unexpected: return QStringLiteral("Schwerwiegender Fehler");
    case hr::InvalidArg: return QStringLiteral("Falscher Parameter.");
    case hr::MemberNotFound: return QStringLiteral("Mitglied nicht gefunden.");
    case hr::ParamNotFound: return QStringLiteral("Parameter nicht gefunden.");
    case hr::TypeMismatch: return QStringLiteral("Typenkonflikt.");
    case hr::UnknownName: return QStringLiteral("Unbekannter Name.");
    case hr::Exception: return QStringLiteral("Ausnahmefehler aufgetreten.");
    case hr::BadParamCount: return QStringLiteral("Unzulässige Anzahl von Parametern.");
    case hr::ClassNotRegistered: return QStringLiteral("Klasse nicht registriert");
    case hr::NotInitialized: return QStringLiteral("CoInitialize wurde nicht aufgerufen.");
    case hr::InvalidClassString: return QStringLiteral("Ungültige Klassenzeichenfolge");
    case hr::Disconnected: return QStringLiteral("Das aufgerufene Objekt wurde von den Clients getrennt.");
    case hr::ServerExecFailure: return QStringLiteral("Fehler bei der Ausführung des Servers");
    default: return {};
    }
}

// Works from the end, so stops and blanks inside the text stay: "Datei a.b fehlt. " becomes "Datei
// a.b fehlt". A text of nothing but such characters comes back empty, which oleErrorText treats as
// no description.
QString trimTrailing(const QString& text)
{
    qsizetype end = text.size();
    while (end > 0) {
        const QChar c = text.at(end - 1);
        if (c.unicode() <= 0x20 || c == QLatin1Char('.') || c.category() == QChar::Other_Control)
            --end;
        else
            break;
    }
    return text.left(end);
}

QString oleErrorText(HResult code, const QString& description)
{
    QString text = trimTrailing(description);
    if (text.isEmpty())
        text = trimTrailing(systemMessage(code));
    // Padded to eight digits: code 5 gives "OLE-Fehler 00000005".
    if (text.isEmpty())
        text = QStringLiteral("OLE-Fehler %1").arg(QString::number(code, 16).toUpper().rightJustified(8, QLatin1Char('0')));
    return text;
}

namespace varmsg {
QString notArray() { return QStringLiteral("Variante ist kein Array"); }
QString indexOutOfRange() { return QStringLiteral("Varianten-Array-Index außerhalb des zulässigen Bereichs"); }
QString invalidOperation() { return QStringLiteral("Ungültige Variantenoperation"); }
QString invalidCast() { return QStringLiteral("Typkonvertierung von Variant ungültig"); }
QString overflow() { return QStringLiteral("Überlauf bei Konvertierung oder arithmetischer Operation"); }
}  // namespace varmsg

}  // namespace ole
