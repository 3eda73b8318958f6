// The export as a teacher starts it, in the real window on an X server:
// "Data-Export" pressed, a name typed into the real save dialog at a
// person's pace, Save pressed (Enter). The clock runs from Save to the
// complete file. The baseline is the office's own conversion of the very
// workbook the export wrote (soffice --headless --convert-to xls, with a
// profile that has started before), which loads and stores the same
// template, chart and rows. Prints both, their ratio and the parts, at
// 100, 1,000 and 10,000 rows, with vorlage.xls beside the program.
// vorlage.xls lies beside the program, as the build puts it there.
//
// Usage: export_window_bench [repeats] [--without-start-ahead]
//   --without-start-ahead  the office started only after Save, as before

#include "app/main.h"
#include "app/startup.h"
#include "bench/export/office_baseline.h"
#include "brick/SPIRITLib_TLB.h"
#include "calc/applicationobject.h"
#include "calc/office.h"
#include "calc/officeprofile.h"
#include "calc/register.h"
#include "export/dataexport.h"
#include "ole/dispatch.h"
#include "ole/registry.h"
#include "toolkit/modal.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>
#include <vector>

namespace {

using exportbench::cellText;
using exportbench::convertByOffice;

using Clock = std::chrono::steady_clock;

double since(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

// The moments of one export, as the calls to "Excel.Application" show them.
struct Moments {
    Clock::time_point save, created, opened, firstCell, saveAs, file, quit;
};
Moments moments;

// Forwards every call to the real object model and notes when the
// export's steps begin and end; objects it returns are watched too.
class Watch : public ole::Dispatch {
public:
    explicit Watch(std::shared_ptr<ole::Dispatch> inner) : m_inner(std::move(inner)) {}
    ole::DispId idOfName(const QString& name, ole::Lcid lcid) override
    {
        const ole::DispId id = m_inner->idOfName(name, lcid);
        m_names[id] = name.toLower();
        return id;
    }
    ole::Variant invoke(ole::DispId id, ole::InvokeKind kind, const ole::Args& args, ole::Lcid lcid) override
    {
        const QString& name = m_names[id];
        if (name == u"cells" && moments.firstCell == Clock::time_point())
            moments.firstCell = Clock::now();
        if (name == u"saveas")
            moments.saveAs = Clock::now();
        ole::Variant result = m_inner->invoke(id, kind, args, lcid);
        if (name == u"open")
            moments.opened = Clock::now();
        if (name == u"quit")
            moments.quit = Clock::now();
        if (result.isObject() && result.object())
            return ole::Variant(std::shared_ptr<ole::Dispatch>(std::make_shared<Watch>(result.object())));
        return result;
    }

private:
    std::shared_ptr<ole::Dispatch> m_inner;
    std::map<ole::DispId, QString> m_names;
};

int repeats = 3;
bool startAhead = true;
void measure(int repeats);
void measureCancel();

// Measures once the window is active, then closes it.
void measureOnceActive()
{
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, poll, [poll] {
        if (Form1 && !Form1->isActiveWindow())
            Form1->activateWindow();  // a window manager that came late
        if (!Form1 || !Form1->isActiveWindow())
            return;
        poll->stop();
        poll->deleteLater();
        measure(repeats);
        if (startAhead)
            measureCancel();
        Form1->close();
    });
    poll->start(50);
}

// A brick that answers the connect with an empty log; its window, made
// while the program's window is built, starts the measuring.
class QuietControl : public ole::Control {
public:
    ole::DispId idOfName(const QString&, ole::Lcid) override { return 0; }
    ole::Variant invoke(ole::DispId id, ole::InvokeKind, const ole::Args&, ole::Lcid) override
    {
        if (id == spiritlib::dispid::ReadLogEntries) {
            ole::Variant reply = ole::Variant::array({{0, 3}, {0, 1}});
            reply.at(2, 0) = ole::Variant(std::int32_t(1));
            return reply;
        }
        return ole::Variant(true);
    }
    QObject* createWindow(QObject* parent) override
    {
        measureOnceActive();
        return new QWidget(qobject_cast<QWidget*>(parent));
    }
    void loadState(const QByteArray&) override {}
    void advise(ole::EventSink*) override {}
};

// The real save dialog; every box to stderr, so none waits for a person.
class BenchModal : public ui::ModalSeam {
public:
    explicit BenchModal(ui::ModalSeam& real) : m_real(real) {}
    void showMessage(const ui::MessageBox& box) override
    {
        std::fprintf(stderr, "box %s\n", box.text.toUtf8().constData());
    }
    std::optional<QString> getSaveFileName(const ui::SaveDialogRequest& request) override
    {
        return m_real.getSaveFileName(request);
    }
    bool askYesNo(const ui::Question&) override { return true; }

private:
    ui::ModalSeam& m_real;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Types the file's name into the save dialog once it is up, in the file's
// folder, a key every 120 ms as a person does, then presses Enter and
// starts the clock.
void typeNameWhenTheDialogIsUp(const QString& path)
{
    const QString folder = QFileInfo(path).absolutePath();
    const QString name = QFileInfo(path).fileName();
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, folder, name] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        auto* edit = dialog ? dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
        if (!edit || !dialog->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        dialog->setDirectory(folder);
        edit->setFocus();
        edit->clear();
        QTest::keyClicks(edit, name, Qt::NoModifier, 120);
        moments.save = Clock::now();
        QTest::keyClick(edit, Qt::Key_Return);
    });
    poll->start(10);
}

// Office processes and folders of ours still there: folders below the
// runtime folder, processes whose command line names one.
bool officeLeft()
{
    const QString base = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/quorvel");
    if (!QDir(base).entryList({QStringLiteral("office-*")}, QDir::Dirs).isEmpty())
        return true;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile cmdline(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(QFile::encodeName(base + u'/')))
            return true;
    }
    return false;
}

// Data-Export pressed, the dialog left open 1.5 s (the office up, the
// template open), then cancelled: how long until nothing of the office is
// left, process or folder.
void measureCancel()
{
    Clock::time_point cancelled;
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, &cancelled] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        QTest::qWait(1500);
        std::printf("cancel: the office was %s while the dialog was open\n", officeLeft() ? "up" : "not up");
        cancelled = Clock::now();
        dialog->reject();
    });
    poll->start(10);
    Form1->ExportBtn->click();
    while (officeLeft() && since(cancelled, Clock::now()) < 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::printf("cancel: nothing of the office left %.3f s after the dialog was cancelled\n",
                since(cancelled, Clock::now()));
}

struct Row {
    std::vector<double> total, baseline, window, startOpen, cells, save, close;
};

void measure(int repeats)
{
    QTemporaryDir out;
    // The office's own conversion, with a profile that has started before
    // and records the office's version, as a user's own does.
    const QString profile = out.filePath(QStringLiteral("profile"));
    calc::profile::writeSettings(profile, calc::profile::officeVersion(calc::Office::launcherPath()));
    std::map<int, Row> rows;
    bool warmed = false;
    for (int n : {100, 1000, 10000}) {
        for (int i = 0; i < repeats; ++i) {
            Form1->MemSizeEdit->setText(QString::number(n));
            Form1->StringGrid1->setRowCount(std::max(2, n + 1));
            for (int r = 1; r <= n; ++r)
                for (int j = 0; j <= 3; ++j)
                    Form1->StringGrid1->setCells(j, r, cellText(j, r));
            // Typed without extension, as most do: the dialog adds ".xls".
            const QString typed = out.filePath(QStringLiteral("Messung %1-%2").arg(n).arg(i));
            const QString target = typed + QStringLiteral(".xls");
            moments = {};
            std::atomic<bool> stop{false};
            std::thread watcher([&] {
                while (!stop) {
                    if (moments.save != Clock::time_point() && moments.file == Clock::time_point() &&
                        QFileInfo::exists(target))
                        moments.file = Clock::now();
                    std::this_thread::sleep_for(std::chrono::microseconds(500));
                }
            });
            typeNameWhenTheDialogIsUp(typed);
            Form1->ExportBtn->click();
            stop = true;
            watcher.join();
            if (moments.file == Clock::time_point()) {
                std::fprintf(stderr, "%d rows: no file\n", n);
                continue;
            }
            if (!warmed) {
                convertByOffice(target, out.filePath(QStringLiteral("warm")), profile);
                warmed = true;
            }
            Row& row = rows[n];
            row.total.push_back(since(moments.save, moments.file));
            row.baseline.push_back(convertByOffice(target, out.filePath(QStringLiteral("converted")), profile));
            row.window.push_back(since(moments.save, moments.created));
            row.startOpen.push_back(since(moments.created, moments.opened));
            row.cells.push_back(since(moments.opened, moments.saveAs));
            row.save.push_back(since(moments.saveAs, moments.file));
            row.close.push_back(since(moments.file, moments.quit));
        }
    }
    std::printf("%s\n", startAhead ? "office started while the name is typed (as the program does)"
                                    : "office started after Save (as before)");
    std::printf("rows    export  baseline  ratio | Save to the office asked  start+open  cells   save  (close after)\n");
    for (auto& [n, r] : rows) {
        const double t = median(r.total), b = median(r.baseline);
        std::printf("%5d  %6.3f s %7.3f s  %5.2f | %22.3f s %9.3f s %6.3f s %5.3f s %6.3f s\n", n, t, b, t / b,
                    median(r.window), median(r.startOpen), median(r.cells), median(r.save), median(r.close));
    }
    std::printf("goal: every ratio at most 1.25\n");
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--without-start-ahead")
            startAhead = false;
        else
            repeats = std::max(1, std::atoi(argv[i]));
    }
    BenchModal seam(ui::modal());
    ui::setModalSeam(&seam);
    return runQuorvel(argc, argv, [] {
        ole::registerClass(spiritlib::classId(), QStringLiteral("SPIRIT.SpiritCtrl.1"),
                           [] { return std::make_shared<QuietControl>(); });
        ole::registerClass(calc::kExcelApplicationClassId, QStringLiteral("Excel.Application"), [] {
            moments.created = Clock::now();
            return std::shared_ptr<ole::Dispatch>(std::make_shared<Watch>(calc::createApplication()));
        });
        // As the program does it: the office starts while the name is typed.
        if (startAhead)
            dataexport::setPreparation(calc::startAhead);
    });
}
