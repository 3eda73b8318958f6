#include "officeahead.h"

#include "interaction.h"
#include "register.h"
#include "session.h"
#include "unoutil.h"

#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>

#include <QFile>

#include <atomic>
#include <mutex>
#include <sys/stat.h>
#include <thread>

using namespace css;

namespace calc {

namespace {

struct AheadStart {
    bool headless = false;
    std::atomic<bool> cancelled{false};
    std::thread worker;
    // Written by the worker, read once it has been joined.
    std::unique_ptr<Office> office;
    AheadWorkbook workbook;
};

std::mutex pendingMutex;
std::shared_ptr<AheadStart> pending;  // the start not yet taken or ended

void run(AheadStart& start, const QString& path)
{
    try {
        start.office = std::make_unique<Office>(start.headless, &start.cancelled);
        if (path.isEmpty() || start.cancelled)
            return;
        start.workbook.path = path;
        start.workbook.stamp = AheadWorkbook::stampOf(path);
        const uno::Reference<frame::XComponentLoader> loader(frame::Desktop::create(start.office->context()),
                                                             uno::UNO_QUERY_THROW);
        start.workbook.component = loader->loadComponentFromURL(
            fileUrl(path), OUString("_blank"), 0, loadProperties(true, true, new Interaction));
        // Changed while it was read: not the file an Open will ask for.
        if (AheadWorkbook::stampOf(path) != start.workbook.stamp)
            closeQuietly(std::exchange(start.workbook.component, {}));
    } catch (...) {
        // Whatever failed here fails again where the export starts its own
        // office or opens the file, and is reported there as always.
        start.workbook.component.clear();
    }
}

// Ends an office that nobody took: the workbook closed (which removes the
// office's lock beside the file), the office asked to end.
void end(AheadStart& start)
{
    closeQuietly(std::exchange(start.workbook.component, {}));
    if (!start.office)
        return;
    try {
        start.office->shutdown();
    } catch (...) {
        // Its guard ends whatever is left of it.
    }
    start.office.reset();
}

struct Handle {
    std::shared_ptr<AheadStart> start;
    ~Handle()
    {
        {
            std::lock_guard lock(pendingMutex);
            if (pending != start)
                return;  // taken
            pending.reset();
        }
        start->cancelled = true;
        if (start->worker.joinable())
            start->worker.join();
        end(*start);
    }
};

}  // namespace

bool noDisplay() { return qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"); }

QByteArray AheadWorkbook::stampOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return QByteArray::number(qulonglong(st.st_dev)) + ':' + QByteArray::number(qulonglong(st.st_ino)) + ':' +
           QByteArray::number(qlonglong(st.st_size)) + ':' + QByteArray::number(qlonglong(st.st_mtim.tv_sec)) + '.' +
           QByteArray::number(qlonglong(st.st_mtim.tv_nsec)) + ':' + QByteArray::number(qlonglong(st.st_ctim.tv_sec)) +
           '.' + QByteArray::number(qlonglong(st.st_ctim.tv_nsec));
}

bool AheadWorkbook::serves(const QString& openedPath) const
{
    return component.is() && !stamp.isEmpty() && openedPath == path && stampOf(openedPath) == stamp;
}

std::shared_ptr<void> startAhead(const QString& workbook)
{
    auto start = std::make_shared<AheadStart>();
    start->headless = noDisplay();
    std::shared_ptr<AheadStart> before;
    {
        std::lock_guard lock(pendingMutex);
        before = std::exchange(pending, start);
    }
    if (before) {
        // Not taken, and no handle will end it now: ended here.
        before->cancelled = true;
        if (before->worker.joinable())
            before->worker.join();
        end(*before);
    }
    try {
        start->worker = std::thread([start, workbook] { run(*start, workbook); });
    } catch (const std::system_error&) {
        // No thread: the export starts its office when it needs it.
        std::lock_guard lock(pendingMutex);
        pending.reset();
        return nullptr;
    }
    auto handle = std::make_shared<Handle>();
    handle->start = start;
    return handle;
}

std::optional<AheadOffice> takeAhead(bool headless)
{
    std::shared_ptr<AheadStart> start;
    {
        std::lock_guard lock(pendingMutex);
        if (!pending || pending->headless != headless)
            return std::nullopt;
        start = std::exchange(pending, nullptr);
    }
    if (start->worker.joinable())
        start->worker.join();
    if (!start->office || !start->office->alive()) {
        end(*start);
        return std::nullopt;
    }
    AheadOffice taken;
    taken.office = std::move(start->office);
    taken.workbook = std::move(start->workbook);
    return taken;
}

}  // namespace calc
