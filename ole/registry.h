#pragma once
// The class registry: servers register a factory under a class id and a
// programmatic id; clients create objects by either.

#include "dispatch.h"

#include <QString>
#include <QUuid>
#include <functional>
#include <memory>

namespace ole {

using Factory = std::function<std::shared_ptr<Dispatch>()>;

// Initialisation and shutdown for the program's thread. Creation fails with
// hr::NotInitialized outside of them.
void initialize();
void uninitialize();
bool isInitialized();

// RAII form for main() and tests.
class Scope {
public:
    Scope() { initialize(); }
    ~Scope() { uninitialize(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

void registerClass(const QUuid& clsid, const QString& progId, Factory factory);
void unregisterClass(const QUuid& clsid);

QUuid classIdOf(const QString& progId);  // throws OleError(hr::InvalidClassString)

std::shared_ptr<Dispatch> createObject(const QUuid& clsid);    // throws OleError(hr::ClassNotRegistered)
std::shared_ptr<Dispatch> createObject(const QString& progId);  // "CreateOleObject"

}  // namespace ole
