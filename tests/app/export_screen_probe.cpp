// The program's start path with the real save dialog, for a test on a real
// X server: once the window is active it clicks "Data-Export"; when the
// export creates "Excel.Application" (the office's start, with the event
// loop held) it compares what the X server shows of the window with the
// window's own picture and writes the count to stderr, then the office is
// missing and the window closes. Boxes go to stderr too.

#include "app/main.h"
#include "toolkit/modal.h"
#include "app/startup.h"
#include "brick/SPIRITLib_TLB.h"
#include "ole/error.h"
#include "ole/registry.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QUuid>
#include <QWidget>
#include <cstdio>

namespace {

// The real save dialog; every box to stderr.
class ProbeModal : public ui::ModalSeam {
public:
    explicit ProbeModal(ui::ModalSeam& real) : m_real(real) {}
    void showMessage(const ui::MessageBox& box) override
    {
        std::fprintf(stderr, "box %s\n", box.text.toUtf8().constData());
    }
    std::optional<QString> getSaveFileName(const ui::SaveDialogRequest& request) override
    {
        return m_real.getSaveFileName(request);
    }
    bool askYesNo(const ui::Question& question) override
    {
        std::fprintf(stderr, "question %s\n", question.text.toUtf8().constData());
        return false;
    }

private:
    ui::ModalSeam& m_real;
};

// Clicks "Data-Export" once the window is active, then closes it; the
// deadline only ends a run whose activation never comes.
void exportOnceActive()
{
    auto* poll = new QTimer(qApp);
    QElapsedTimer since;
    since.start();
    QObject::connect(poll, &QTimer::timeout, poll, [poll, since] {
        if ((Form1 && Form1->isActiveWindow()) || since.hasExpired(20000)) {
            poll->stop();
            poll->deleteLater();
            if (Form1 && Form1->isActiveWindow())
                Form1->ExportBtn->click();
            if (Form1)
                Form1->close();
        }
    });
    poll->start(10);
}

// A brick that answers the connect with an empty log; its window, made
// while the program's window is built, starts the export.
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
        exportOnceActive();
        return new QWidget(qobject_cast<QWidget*>(parent));
    }
    void loadState(const QByteArray&) override {}
    void advise(ole::EventSink*) override {}
};

// Pixels in which the X server's picture of the window differs from the
// window's own.
void compareScreenWithWindow()
{
    QWidget* window = Form1;
    const QImage own = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage shown =
        window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    qsizetype differing = 0;
    const qsizetype total = qsizetype(own.width()) * own.height();
    for (int y = 0; y < own.height(); ++y)
        for (int x = 0; x < own.width(); ++x)
            differing += (x >= shown.width() || y >= shown.height() || own.pixel(x, y) != shown.pixel(x, y)) ? 1 : 0;
    std::fprintf(stderr, "screen %lld of %lld differ\n", static_cast<long long>(differing),
                 static_cast<long long>(total));
}

}  // namespace

int main(int argc, char** argv)
{
    ProbeModal seam(ui::modal());
    ui::setModalSeam(&seam);
    return runQuorvel(argc, argv, [] {
        ole::registerClass(spiritlib::classId(), QStringLiteral("SPIRIT.SpiritCtrl.1"),
                           [] { return std::make_shared<QuietControl>(); });
        ole::registerClass(QUuid::createUuid(), QStringLiteral("Excel.Application"),
                           []() -> std::shared_ptr<ole::Dispatch> {
                               compareScreenWithWindow();
                               throw ole::OleError(ole::hr::ServerExecFailure, QStringLiteral("kein Office im Test"));
                           });
    });
}
