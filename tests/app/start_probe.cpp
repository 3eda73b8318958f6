// The program's own start path, with the boxes written to stderr instead of
// being shown (with the number of visible windows at that moment). Without
// settings no brick control is registered; QUORVEL_TEST_NOT_A_CONTROL puts
// an object that is no control under its class id; QUORVEL_TEST_CONTROL a
// minimal control that prints its calls and closes the window once its first
// activation has run; with QUORVEL_TEST_HELP_KEY as well, F1 is pressed in the
// window before it closes, and the page it opens is printed.

#include "app/guide.h"
#include "app/main.h"
#include "toolkit/modal.h"
#include "app/startup.h"
#include "brick/SPIRITLib_TLB.h"
#include "ole/registry.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>
#include <cstdio>

namespace {

class StderrModal : public ui::ModalSeam {
public:
    void showMessage(const ui::MessageBox& box) override
    {
        int visible = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            visible += w->isVisible() ? 1 : 0;
        // Qt appends an application display name, once one is set, to the
        // title of every window it hands to the window system.
        const QString name = QGuiApplication::applicationDisplayName();
        const bool appended = name != QCoreApplication::applicationName() && !box.title.endsWith(name);
        const QString shown = appended ? box.title + QStringLiteral(" \u2014 ") + name : box.title;
        std::fprintf(stderr, "kind=%d title=%s visible=%d\n%s\n", int(box.kind), shown.toUtf8().constData(), visible,
                     box.text.toUtf8().constData());
    }
    std::optional<QString> getSaveFileName(const ui::SaveDialogRequest&) override { return std::nullopt; }
    bool askYesNo(const ui::Question&) override { return false; }
};

// An object under the control's class id that is no control.
class NotAControl : public ole::Dispatch {
public:
    ole::DispId idOfName(const QString&, ole::Lcid) override { return 0; }
    ole::Variant invoke(ole::DispId, ole::InvokeKind, const ole::Args&, ole::Lcid) override { return {}; }
};

// F1 as the window system delivers it: to the control with the focus.
void pressF1(QWidget& window)
{
    QWidget* target = window.focusWidget() ? window.focusWidget() : &window;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
}

class PrintingControl : public ole::Control {
public:
    explicit PrintingControl(bool responds) : m_responds(responds) {}
    ole::DispId idOfName(const QString&, ole::Lcid) override { return 0; }
    ole::Variant invoke(ole::DispId id, ole::InvokeKind, const ole::Args&, ole::Lcid) override
    {
        std::fprintf(stderr, "call %d\n", id);
        if (id == spiritlib::dispid::ReadLogEntries) {
            ole::Variant reply = ole::Variant::array({{0, 3}, {0, 1}});
            reply.at(2, 0) = ole::Variant(std::int32_t(1));
            return reply;
        }
        if (id == spiritlib::dispid::BrickResponds)
            return ole::Variant(m_responds);
        return ole::Variant(true);
    }
    QObject* createWindow(QObject* parent) override
    {
        std::fprintf(stderr, "window\n");
        closeAfterConnect();
        return new QWidget(qobject_cast<QWidget*>(parent));
    }
    void loadState(const QByteArray& state) override { std::fprintf(stderr, "state %d\n", int(state.size())); }
    void advise(ole::EventSink*) override {}

private:
    // Closes the window once its first activation (the connect) has run, so
    // the close never races the activation on a slow machine. The connect runs
    // inside the activation and shows its box through the seam without
    // waiting, so it has returned when the poll sees the focus window. The
    // deadline only ends a run whose activation never comes; the trace then
    // lacks the connect's calls.
    static void closeAfterConnect()
    {
        auto* poll = new QTimer(qApp);
        QElapsedTimer since;
        since.start();
        QObject::connect(poll, &QTimer::timeout, poll, [poll, since] {
            if ((Form1 && Form1->isFocusWindow()) || since.hasExpired(20000)) {
                poll->stop();
                poll->deleteLater();
                if (Form1 && qEnvironmentVariableIsSet("QUORVEL_TEST_HELP_KEY"))
                    pressF1(*Form1);
                if (Form1)
                    Form1->close();
            }
        });
        poll->start(10);
    }

    bool m_responds;
};

}  // namespace

int main(int argc, char** argv)
{
    StderrModal seam;
    ui::setModalSeam(&seam);
    guide::setOpener([](const QUrl& url) {
        std::fprintf(stderr, "open %s\n", url.toString().toUtf8().constData());
        return true;
    });
    return runQuorvel(argc, argv, [] {
        if (qEnvironmentVariableIsSet("QUORVEL_TEST_NOT_A_CONTROL"))
            ole::registerClass(spiritlib::classId(), QStringLiteral("SPIRIT.SpiritCtrl.1"),
                               [] { return std::make_shared<NotAControl>(); });
        if (qEnvironmentVariableIsSet("QUORVEL_TEST_CONTROL"))
            ole::registerClass(spiritlib::classId(), QStringLiteral("SPIRIT.SpiritCtrl.1"),
                               [] { return std::make_shared<PrintingControl>(true); });
        if (qEnvironmentVariableIsSet("QUORVEL_TEST_SILENT_BRICK"))
            ole::registerClass(spiritlib::classId(), QStringLiteral("SPIRIT.SpiritCtrl.1"),
                               [] { return std::make_shared<PrintingControl>(false); });
    });
}
