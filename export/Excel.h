#pragma once
// TExcel: drives the spreadsheet application "Excel.Application" by
// late-bound calls made by member name. Every operation catches its own
// failures and reports them in an "Information" box or ignores them; none
// passes an error on to its caller.

#include "ole/variant.h"

#include <QObject>
#include <QString>
#include <QStringList>

class TExcel : public QObject {
    Q_OBJECT
public:
    explicit TExcel(QObject* owner = nullptr);
    // Releases the application reference without any automation call: no
    // window is closed and the application is not quit.
    ~TExcel() override;

    void oeffnen(const QString& path);
    void schliessen();
    void setze(const QString& sheet, int row, int column, const QString& text);
    void hole(const QString& sheet, int row, int column, QString& text);
    void speichern(const QString& path);
    void zeigeBlatt(const QString& sheet);
    void druckeBlatt(const QString& sheet);
    void Makro_Parameter(const QString& name, const QStringList& parameters);
    void Makro(const QString& name);

    // The application reference, for tests and diagnostics.
    const ole::Variant& app() const { return App; }
    // True when the last setze wrote nothing (its failure reported or, as
    // the operation has it, ignored): a caller that writes many cells can
    // stop at the first instead of meeting the same failure for each.
    bool writeFailed() const { return m_writeFailed; }

private:
    ole::Variant App;
    bool m_writeFailed = false;
};
