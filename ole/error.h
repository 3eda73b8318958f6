#pragma once
// Errors of the automation layer. Every failure that crosses an automation
// boundary is one of these; its text() is what the user is shown.

#include <QString>
#include <cstdint>
#include <exception>
#include <string>

namespace ole {

using HResult = std::uint32_t;

namespace hr {
inline constexpr HResult Ok = 0x00000000;
inline constexpr HResult NotImplemented = 0x80004001;
inline constexpr HResult NoInterface = 0x80004002;
inline constexpr HResult Fail = 0x80004005;
inline constexpr HResult Unexpected = 0x8000FFFF;
inline constexpr HResult InvalidArg = 0x80070057;
inline constexpr HResult MemberNotFound = 0x80020003;
inline constexpr HResult ParamNotFound = 0x80020004;
inline constexpr HResult TypeMismatch = 0x80020005;
inline constexpr HResult UnknownName = 0x80020006;
inline constexpr HResult Exception = 0x80020009;
inline constexpr HResult BadParamCount = 0x8002000E;
inline constexpr HResult ClassNotRegistered = 0x80040154;
inline constexpr HResult NotInitialized = 0x800401F0;
inline constexpr HResult InvalidClassString = 0x800401F3;
inline constexpr HResult Disconnected = 0x80010108;
inline constexpr HResult ServerExecFailure = 0x80080005;
}  // namespace hr

// Base of every error the program reports. className() is shown by the
// last-resort start failure box; text() by the global error report.
class Exception : public std::exception {
public:
    explicit Exception(QString message);
    virtual QString className() const = 0;
    const QString& text() const { return m_text; }
    const char* what() const noexcept override { return m_utf8.c_str(); }

private:
    QString m_text;
    std::string m_utf8;
};

// A failed automation call: a failure code and the server's own description.
class OleError : public Exception {
public:
    explicit OleError(HResult code, const QString& description = {});
    QString className() const override;
    HResult code() const { return m_code; }
    const QString& description() const { return m_description; }

private:
    HResult m_code;
    QString m_description;
};

// A failure of the variant run time: wrong kind, missing element, bad conversion.
class VariantError : public Exception {
public:
    using Exception::Exception;
    QString className() const override { return QStringLiteral("EVariantError"); }
};

// The system's text for a failure code, or an empty string when there is none.
QString systemMessage(HResult code);

// The text of an automation error: the description, else the system's text for
// the code, else "OLE-Fehler %.8x"; trailing blanks, control characters and full
// stops removed.
QString oleErrorText(HResult code, const QString& description);

// Removes blanks, control characters and full stops at the end.
QString trimTrailing(const QString& text);

// Fixed texts of the variant run time.
namespace varmsg {
QString notArray();          // "Variante ist kein Array"
QString indexOutOfRange();   // "Varianten-Array-Index außerhalb des zulässigen Bereichs"
QString invalidOperation();  // "Ungültige Variantenoperation"
QString invalidCast();       // "Typkonvertierung von Variant ungültig"
QString overflow();
}  // namespace varmsg

}  // namespace ole
