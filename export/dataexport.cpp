#include "dataexport.h"

QString CommaToPoint(const QString& text)
{
    QString out = text;
    out.replace(QLatin1Char(','), QLatin1Char('.'));
    return out;
}

namespace dataexport {
void exportTable(TSaveDialog&, TExcel&, const Table&, const QString&) {}
}  // namespace dataexport
