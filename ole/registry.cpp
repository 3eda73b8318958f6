/*
 * Keeps one table from class id to programmatic id and factory, next to a count of open
 * initialisations. Creation needs that count above zero; registering and looking up ids do not.
 * There is no lock around this shared state, so calls belong on one thread.
 */
#include "registry.h"

#include "error.h"

#include <QHash>

namespace ole {

namespace {

struct Entry {
    QString progId;
    Factory factory;
};

struct Registry {
    QHash<QUuid, Entry> classes;
    int initCount = 0;
};

Registry& registry()
{
    // Built on first use, so a class can be registered from another file's static initialiser.
    static Registry r;
    return r;
}

}  // namespace

void initialize() { ++registry().initCount; }

void uninitialize()
{
    if (registry().initCount > 0)
        --registry().initCount;
}

bool isInitialized() { return registry().initCount > 0; }

void registerClass(const QUuid& clsid, const QString& progId, Factory factory)
{
    // Replaces an entry already held under the same class id.
    registry().classes.insert(clsid, Entry{progId, std::move(factory)});
}

void unregisterClass(const QUuid& clsid) { registry().classes.remove(clsid); }

QUuid classIdOf(const QString& progId)
{
    for (auto it = registry().classes.cbegin(); it != registry().classes.cend(); ++it) {
        if (it->progId.compare(progId, Qt::CaseInsensitive) == 0)
            return it.key();
    }
    throw OleError(hr::InvalidClassString);
}

std::shared_ptr<Dispatch> createObject(const QUuid& clsid)
{
    if (!isInitialized())
        throw OleError(hr::NotInitialized);
    const auto it = registry().classes.constFind(clsid);
    if (it == registry().classes.cend())
        throw OleError(hr::ClassNotRegistered);
    std::shared_ptr<Dispatch> object = it->factory();
    if (!object)
        throw OleError(hr::ServerExecFailure);
    return object;
}

std::shared_ptr<Dispatch> createObject(const QString& progId)
{
    // Checked before the lookup, so that an uninitialised program gets NotInitialized even for an
    // unknown name.
    if (!isInitialized())
        throw OleError(hr::NotInitialized);
    return createObject(classIdOf(progId));
}

}  // namespace ole
