#include "Excel.h"

// Placeholder until the component is built.
TExcel::TExcel(QObject* owner) : QObject(owner) {}
TExcel::~TExcel() { App = ole::Variant(0); }
void TExcel::oeffnen(const QString&) {}
void TExcel::schliessen() {}
void TExcel::setze(const QString&, int, int, const QString&) {}
void TExcel::hole(const QString&, int, int, QString&) {}
void TExcel::speichern(const QString&) {}
void TExcel::zeigeBlatt(const QString&) {}
void TExcel::druckeBlatt(const QString&) {}
void TExcel::Makro_Parameter(const QString&, const QStringList&) {}
void TExcel::Makro(const QString&) {}
