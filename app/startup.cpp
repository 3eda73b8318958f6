#include "startup.h"

#include "toolkit/application.h"
#include "app/guide.h"
#include "app/main.h"
#include "app/viewerkey.h"
#include "toolkit/modal.h"
#include "ole/error.h"
#include "ole/registry.h"

#include <QFileInfo>
#include <exception>
#include <memory>
#include <typeinfo>

namespace {

// The last-resort box when the window cannot be built.
void showStartFailure(const QString& className, const QString& text, const void* address)
{
    const QString module = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const QString where = QStringLiteral("%1").arg(quintptr(address), int(sizeof(void*) * 2), 16, QLatin1Char('0')).toUpper();
    ui::showMessage(ui::MessageKind::StartFailure, QStringLiteral("Anwendungsfehler"),
                    QStringLiteral("Exception %1 im Modul %2 bei %3.\n%4").arg(className, module, where, text),
                    ui::MessageIcon::Error);
}

// Where the failure was raised is gone once the stack has unwound; the box
// names the code that builds the window instead.
TForm1* createForm()
{
    return new TForm1;
}

}  // namespace

int runQuorvel(int argc, char** argv, const std::function<void()>& registerServers)
{
    ole::initialize();
    if (registerServers)
        registerServers();
    int exitCode = 0;
    {
        TQApplication app(argc, argv);
        QGuiApplication::setQuitOnLastWindowClosed(false);
        Application.LoadGermanTranslations();
        // The title names the window and the error report. It is not made
        // Qt's display name, which Qt would append to every other window's
        // title ("Warnung — Quorvel").
        Application.Title = QStringLiteral("Quorvel");

        std::unique_ptr<TForm1> form;
        try {
            form.reset(createForm());
        } catch (const ole::Exception& e) {
            showStartFailure(e.className(), e.text(), reinterpret_cast<const void*>(&createForm));
            exitCode = 1;
        } catch (const std::exception& e) {
            showStartFailure(QStringLiteral("Exception"), QString::fromUtf8(e.what()),
                             reinterpret_cast<const void*>(&createForm));
            exitCode = 1;
        }
        if (form) {
            Form1 = form.get();
            // F1 opens the guide; the key is the application's, not a control of the window.
            const guide::HelpKey helpKey(form.get());
            // F2 starts the viewer of the kept measurements, the same way.
            const viewerkey::ViewerKey viewerKey(form.get());
            QObject::connect(form.get(), &TForm1::closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
            form->show();
            app.exec();
            form.reset();
        }
        DatalogReply = ole::Variant();
    }
    ole::uninitialize();
    return exitCode;
}
