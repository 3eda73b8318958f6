#pragma once
// GoogleTest shows a failing QString as its text, not as bytes.

#include <QString>
#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
