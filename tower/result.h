#pragma once
// The tower's links, and the control's links above them, use the one result
// type of the device layers. Their sentences are composed as QString; the
// result keeps them as UTF-8.

#include "protocol/result.h"

#include <QString>

namespace tower {

using protocol::Done;
using protocol::Failure;
using protocol::Result;

inline Failure failure(Failure::Kind kind, const QString& text) { return {kind, text.toStdString()}; }
inline QString errorText(const Failure& f) { return QString::fromStdString(f.text); }

}  // namespace tower
