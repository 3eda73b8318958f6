/*
 * Lets the user pick a file and a port and hands the slow work, a check or a whole load, to m_job,
 * whose signals come back to onProgress(), onLoaded() and onChecked(). A click that needs the
 * brick first goes through device(), then setBusy(true) locks the inputs until the job has ended.
 * m_loading marks a load under way and decides whether closeEvent() may close at once; otherwise
 * stopThenClose() cancels and onLoaded() closes the window afterwards. A load that failed or left
 * the brick changed is followed by a check, whose answer m_checkAfterLoad sends to the lower row.
 */
#include "window.h"

#include "toolkit/lineaccessible.h"
#include "toolkit/modal.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

namespace firmware {

namespace {

// The sentences come without their full stop (as the control's do); the window shows it.
QString sentence(const QString& text)
{
    // Empty text stays empty, which lets say({}, false) clear the message, and a sentence that
    // already ends in a full stop gets no second one.
    return text.isEmpty() || text.endsWith(QLatin1Char('.')) ? text : text + QLatin1Char('.');
}

}  // namespace

// The build order matters: connectControls() comes after the rows, so setting the port's first
// value triggers no search, and portChanged() runs once by hand at the end, when the device field
// and the message it writes to exist.
FirmwareWindow::FirmwareWindow(int port, QWidget* parent) : QWidget(parent)
{
    // The file field answers a screen reader without the toolkit's loop.
    ui::installLineAccessible();
    setWindowTitle(QStringLiteral("Quorvel-Firmware"));
    setObjectName(QStringLiteral("FirmwareWindow"));
    m_chooser = [](QWidget* parentWidget, const QString& folder) {
        return QFileDialog::getOpenFileName(parentWidget, QStringLiteral("Firmware-Datei wählen"), folder,
                                            QStringLiteral("Alle Dateien (*);;S-Record-Dateien (*.srec *.s19 *.mot)"));
    };

    auto* top = new QVBoxLayout(this);
    addIntro(top);
    auto* form = new QFormLayout;
    addFileRow(form);
    addPortRow(form, port);
    addBrickRows(form);
    top->addLayout(form);
    addProgress(top);
    addMessage(top);
    top->addStretch();
    addButtons(top);
    connectControls();

    setBusy(false);
    portChanged();
    resize(560, 380);
}

void FirmwareWindow::addIntro(QVBoxLayout* top)
{
    auto* intro = new QLabel(QStringLiteral(
        "Lädt die Firmware in den Brick. Quorvel liefert keine Firmware mit: wählen Sie die Datei, die Sie für "
        "Ihren Brick haben. Stellen Sie den Brick eingeschaltet vor den Tower."));
    intro->setWordWrap(true);
    top->addWidget(intro);
}

void FirmwareWindow::addFileRow(QFormLayout* form)
{
    m_file = new QLineEdit;
    m_file->setObjectName(QStringLiteral("File"));
    m_file->setAccessibleName(QStringLiteral("Firmware-Datei"));
    m_choose = new QPushButton(QStringLiteral("Aus&wählen …"));
    m_choose->setObjectName(QStringLiteral("Choose"));
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(m_file, 1);
    fileRow->addWidget(m_choose);
    auto* fileName = new QLabel(QStringLiteral("Firmware-&Datei:"));
    fileName->setBuddy(m_file);
    form->addRow(fileName, fileRow);
    m_fileInfo = new QLabel;
    m_fileInfo->setObjectName(QStringLiteral("FileInfo"));
    m_fileInfo->setWordWrap(true);
    form->addRow(QString(), m_fileInfo);
}

void FirmwareWindow::addPortRow(QFormLayout* form, int port)
{
    m_port = new QSpinBox;
    m_port->setObjectName(QStringLiteral("Port"));
    // A port from outside 1 to 9 is clamped by the spin box, so findTower() gets a number in the
    // range the command line also accepts.
    m_port->setRange(1, 9);
    m_port->setValue(port);
    m_port->setAccessibleName(QStringLiteral("Port"));
    m_device = new QLabel;
    m_device->setObjectName(QStringLiteral("Device"));
    m_device->setWordWrap(true);
    m_device->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* portRow = new QHBoxLayout;
    portRow->addWidget(m_port);
    portRow->addWidget(m_device, 1);
    auto* portName = new QLabel(QStringLiteral("&Port:"));
    portName->setBuddy(m_port);
    form->addRow(portName, portRow);
}

void FirmwareWindow::addBrickRows(QFormLayout* form)
{
    m_before = new QLabel(QStringLiteral("unbekannt"));
    m_before->setObjectName(QStringLiteral("Before"));
    m_ask = new QPushButton(QStringLiteral("Brick ab&fragen"));
    m_ask->setObjectName(QStringLiteral("Ask"));
    auto* beforeRow = new QHBoxLayout;
    beforeRow->addWidget(m_before, 1);
    beforeRow->addWidget(m_ask);
    form->addRow(QStringLiteral("Brick vorher:"), beforeRow);
    m_after = new QLabel(QStringLiteral("–"));
    m_after->setObjectName(QStringLiteral("After"));
    form->addRow(QStringLiteral("Brick nachher:"), m_after);
}

void FirmwareWindow::addProgress(QVBoxLayout* top)
{
    m_bar = new QProgressBar;
    m_bar->setObjectName(QStringLiteral("Progress"));
    m_bar->setAccessibleName(QStringLiteral("Fortschritt"));
    // 0 to 1 rather than 0 to 0, which Qt would draw as a moving busy indicator.
    m_bar->setRange(0, 1);
    m_bar->setValue(0);
    m_bar->setFormat(QStringLiteral("Block %v von %m"));
    // Blocks mean something only once a file is chosen.
    m_bar->setTextVisible(false);
    top->addWidget(m_bar);
    auto* stepRow = new QHBoxLayout;
    m_step = new QLabel;
    m_step->setObjectName(QStringLiteral("Step"));
    m_timeLeft = new QLabel;
    m_timeLeft->setObjectName(QStringLiteral("TimeLeft"));
    stepRow->addWidget(m_step, 1);
    stepRow->addWidget(m_timeLeft);
    top->addLayout(stepRow);
}

void FirmwareWindow::addMessage(QVBoxLayout* top)
{
    m_message = new QLabel;
    m_message->setObjectName(QStringLiteral("Message"));
    m_message->setWordWrap(true);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_message->setMinimumHeight(48);
    top->addWidget(m_message);
}

void FirmwareWindow::addButtons(QVBoxLayout* top)
{
    auto* buttons = new QHBoxLayout;
    m_load = new QPushButton(QStringLiteral("Firmware &laden"));
    m_load->setObjectName(QStringLiteral("Load"));
    m_load->setDefault(true);
    m_cancel = new QPushButton(QStringLiteral("&Abbrechen"));
    m_cancel->setObjectName(QStringLiteral("Cancel"));
    m_close = new QPushButton(QStringLiteral("S&chließen"));
    m_close->setObjectName(QStringLiteral("Close"));
    buttons->addStretch();
    buttons->addWidget(m_load);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_close);
    top->addLayout(buttons);
}

void FirmwareWindow::connectControls()
{
    connect(m_choose, &QPushButton::clicked, this, &FirmwareWindow::choose);
    // Fires on Enter or when the field loses focus, not on each key, so a half-typed path is not
    // read.
    connect(m_file, &QLineEdit::editingFinished, this, &FirmwareWindow::checkFile);
    connect(m_port, &QSpinBox::valueChanged, this, &FirmwareWindow::portChanged);
    connect(m_ask, &QPushButton::clicked, this, &FirmwareWindow::ask);
    connect(m_load, &QPushButton::clicked, this, &FirmwareWindow::startLoad);
    // Cancelling only asks: the inputs stay locked until onLoaded() hears that the load has
    // stopped, and disabling the button here keeps a second click out.
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        m_job.cancel();
        m_cancel->setEnabled(false);
        m_step->setText(QStringLiteral("Breche nach dem laufenden Block ab …"));
    });
    connect(m_close, &QPushButton::clicked, this, &QWidget::close);
    connect(&m_job, &LoadJob::progress, this, &FirmwareWindow::onProgress);
    connect(&m_job, &LoadJob::before, this, [this](const BrickState& s) { m_before->setText(s.text()); });
    connect(&m_job, &LoadJob::loaded, this, &FirmwareWindow::onLoaded);
    connect(&m_job, &LoadJob::checked, this, &FirmwareWindow::onChecked);
    m_job.onConfirmDelete([this](const BrickState& s) { return confirmDelete(s); });
}
FirmwareWindow::~FirmwareWindow() = default;

// While a load runs, the event is ignored even after a Yes; the window closes later, when
// onLoaded() calls closeNow() and close() comes back here with m_loading false.
void FirmwareWindow::closeEvent(QCloseEvent* e)
{
    if (!m_loading) {
        // A check changes nothing: the job's end waits for its exchange.
        m_job.cancel();
        e->accept();
        return;
    }
    e->ignore();
    if (m_closeWhenStopped)
        return;  // asked already; the window closes once the load has stopped
    const QString where = m_bar->maximum() > 1 && m_bar->value() > 0
                              ? QStringLiteral(" (Block %1 von %2)").arg(m_bar->value()).arg(m_bar->maximum())
                              : QString();
    const QString then = m_brickChanged
                             ? QStringLiteral("; der Brick hat dann keine Firmware, bis Sie sie erneut laden")
                             : QString();
    // The load goes on behind the question, and onLoaded() may already have run when the answer
    // comes, so m_loading has to be read again afterwards. A No leaves the load running.
    const bool yes = ui::askYesNo(QStringLiteral("Laden abbrechen?"),
                             QStringLiteral("Die Firmware wird gerade geladen%1. Wenn Sie das Fenster jetzt "
                                            "schließen, wird das Laden nach dem laufenden Block abgebrochen%2.\n\n"
                                            "Laden abbrechen und das Fenster schließen?")
                                 .arg(where, then));
    if (!yes)
        return;
    if (!m_loading) {
        // The load ended while the question was open.
        close();
        return;
    }
    stopThenClose();
}

void FirmwareWindow::stopThenClose()
{
    // Set before cancel(), so a signal that arrives from now on already finds it: onProgress()
    // then leaves the step line alone and onLoaded() closes the window.
    m_closeWhenStopped = true;
    m_job.cancel();
    m_cancel->setEnabled(false);
    m_close->setEnabled(false);
    m_step->setText(QStringLiteral("Breche nach dem laufenden Block ab, dann schließt das Fenster …"));
}

// Expects m_loading to be false already, or closeEvent() would ignore the close() below. After an
// interrupt nobody need be there to dismiss a box, so the text is kept in m_stoppedText instead.
void FirmwareWindow::closeNow(const QString& text)
{
    // What the brick holds now, before the window goes.
    if (m_interrupted)
        m_stoppedText = sentence(text);
    else
        ui::showMessage(ui::MessageKind::Message, QStringLiteral("Information"), sentence(text),
                        ui::MessageIcon::Information);
    close();
}

void FirmwareWindow::interrupt()
{
    // Set first, so that closeNow() shows no box however the load ends.
    m_interrupted = true;
    // A question open now is answered "Nein": nothing is deleted.
    if (QWidget* modal = QApplication::activeModalWidget())
        modal->close();
    if (!m_loading) {
        close();
        return;
    }
    // If the user had already agreed to close, the load is stopping anyway, and m_interrupted
    // alone changes how the window goes.
    if (!m_closeWhenStopped)
        stopThenClose();
}

bool FirmwareWindow::confirmDelete(const BrickState& s)
{
    return ui::askYesNo(QStringLiteral("Firmware löschen?"),
                        QStringLiteral("Auf dem Brick ist %1 geladen. Um die neue Firmware zu laden, wird sie "
                                       "gelöscht, und mit ihr die Programme des Bricks und sein Datenspeicher (%2). "
                                       "Lesen Sie die Messwerte vorher mit Quorvel aus, wenn Sie sie noch brauchen.\n\n"
                                       "Die Firmware jetzt löschen und die neue laden?")
                            .arg(s.text(), s.logRecordsText()));
}

void FirmwareWindow::say(const QString& text, bool bad)
{
    m_message->setStyleSheet(bad ? QStringLiteral("color: #a01010;") : QString());
    m_message->setText(sentence(text));
}

void FirmwareWindow::choose()
{
    const QString path = m_chooser(this, QDir::homePath());
    if (!path.isEmpty())
        setFile(path);
}

void FirmwareWindow::setFile(const QString& path)
{
    // setText() does not emit editingFinished, so the check is called directly.
    m_file->setText(path);
    checkFile();
}

void FirmwareWindow::checkFile()
{
    const QString path = m_file->text().trimmed();
    m_fileInfo->setStyleSheet(QString());
    // Cleared first, so every way through but a readable file leaves loading disabled.
    m_fileOk = false;
    int blocks = 0;
    if (path.isEmpty()) {
        m_fileInfo->clear();
    } else if (const Result<Image> image = readFirmwareFile(path); image) {
        m_fileInfo->setText(describe(image.value()));
        m_fileOk = true;
        blocks = blockCount(image.value());
    } else {
        m_fileInfo->setStyleSheet(QStringLiteral("color: #a01010;"));
        m_fileInfo->setText(sentence(tower::errorText(image.failure())));
    }
    // The blocks of the file to load; none shown for no file or a refused one.
    m_bar->setRange(0, std::max(blocks, 1));
    m_bar->setValue(0);
    m_bar->setTextVisible(blocks > 0);
    // Keeps the busy state as it is and has setBusy() apply the new m_fileOk to the load button.
    setBusy(busy());
}

Result<FoundTower> FirmwareWindow::searchTower()
{
    // Searched anew on each call, so a tower plugged in since the last click can be found. Refused
    // is the kind findTower() gives for a virtual brick without a tower; other failures share one
    // short text.
    const Result<FoundTower> found = findTower(m_port->value());
    m_device->setText(found                                               ? found.value().description
                      : found.failure().kind == tower::Failure::Kind::Refused ? QStringLiteral("virtueller Brick ohne Tower")
                                                                               : QStringLiteral("kein Tower gefunden"));
    return found;
}

std::optional<tower::TowerDevice> FirmwareWindow::device()
{
    const Result<FoundTower> found = searchTower();
    if (!found) {
        say(tower::errorText(found.failure()), true);
        return std::nullopt;
    }
    return found.value().device;
}

void FirmwareWindow::portChanged()
{
    // The device field only: a missing tower is said when a click needs
    // one. A virtual brick without a tower is said at once: the field alone
    // does not tell what to do about it.
    const Result<FoundTower> found = searchTower();
    if (!found && found.failure().kind == tower::Failure::Kind::Refused)
        say(tower::errorText(found.failure()), true);
}

void FirmwareWindow::ask()
{
    const auto d = device();
    if (!d)
        return;
    say({}, false);
    m_checkAfterLoad = false;
    setBusy(true);
    // Comes after setBusy(true), which enables the button; the other way round it would stay
    // clickable during the check.
    m_cancel->setEnabled(false);
    m_step->setText(QStringLiteral("Frage den Brick ab …"));
    m_job.check(*d);
}

void FirmwareWindow::startLoad()
{
    if (m_file->text().trimmed().isEmpty()) {
        say(QStringLiteral("Wählen Sie zuerst die Firmware-Datei"), true);
        return;
    }
    // The file first: nothing goes to the brick unless all of it is right.
    // It is read again: it may have changed since it was chosen.
    const Result<Image> image = readFirmwareFile(m_file->text().trimmed());
    if (!image) {
        checkFile();
        say(tower::errorText(image.failure()), true);
        return;
    }
    const auto d = device();
    if (!d)
        return;
    say({}, false);
    m_after->setText(QStringLiteral("–"));
    m_bar->setRange(0, blockCount(image.value()));
    m_bar->setValue(0);
    m_bar->setTextVisible(true);
    m_timeLeft->clear();
    // Set before the job starts, so a close request or the first signals find a load under way.
    m_loading = true;
    m_brickChanged = false;
    setBusy(true);
    m_job.load(*d, image.value());
}

void FirmwareWindow::onProgress(const Progress& p)
{
    // Loader::load() reports a step after Connecting only when the deletion or the download is
    // about to begin, so that report already counts as a change.
    if (p.step != Progress::Step::Connecting)
        m_brickChanged = true;
    if (m_closeWhenStopped)
        return;  // the step says that the window closes
    m_step->setText(stepText(p));
    // Connecting reports 0 blocks, and a range of 0 to 0 would turn the bar into a busy indicator,
    // so the range from startLoad() stays.
    if (p.blocks > 0) {
        m_bar->setRange(0, p.blocks);
        m_bar->setValue(p.block);
    }
    // Unlocking and checking report 0 seconds left; the test of the step keeps them from showing
    // 0:00.
    m_timeLeft->setText(p.secondsLeft >= 0 && p.step == Progress::Step::Loading
                            ? timeLeftText(p.secondsLeft)
                            : QString());
}

void FirmwareWindow::onLoaded(bool ok, const Outcome& o, const QString& text)
{
    // Cleared before all else: closeNow() relies on it for its close() to be accepted.
    m_loading = false;
    m_step->clear();
    m_timeLeft->clear();
    // A load the user stopped before anything changed is no fault.
    say(text, !ok && !(o.cancelled && !o.brickChanged));
    // A window that is to close skips the follow-up check, so the text alone has to tell what the
    // brick holds.
    if (m_closeWhenStopped) {
        setBusy(false);
        closeNow(text);
        return;
    }
    if (ok) {
        m_after->setText(o.after.text());
        setBusy(false);
        return;
    }
    if (o.cancelled && !o.brickChanged) {
        // Nothing went to the brick beyond questions: it holds what it held.
        m_after->setText(o.before.text());
        setBusy(false);
        return;
    }
    // What the brick holds now, asked afresh: a load that failed halfway
    // may have deleted the firmware it had.
    m_after->setText(QStringLiteral("wird abgefragt …"));
    // The inputs stay locked from the load into this check, and onChecked() frees them. The search
    // may find no tower now, and then the lock ends here.
    const auto d = device();
    if (!d) {
        m_after->setText(QStringLiteral("unbekannt"));
        setBusy(false);
        return;
    }
    say(text, true);  // device() may have said something else
    m_checkAfterLoad = true;
    m_cancel->setEnabled(false);
    m_job.check(*d);
}

// Serves both ask() and the check after a load. In the second case an error changes only the row,
// since the message still shows how the load ended.
void FirmwareWindow::onChecked(bool ok, const BrickState& s, const QString& error)
{
    m_step->clear();
    QLabel* target = m_checkAfterLoad ? m_after : m_before;
    target->setText(ok ? s.text() : QStringLiteral("antwortet nicht"));
    if (!ok && !m_checkAfterLoad)
        say(error, true);
    m_checkAfterLoad = false;
    setBusy(false);
}

// The load button needs an idle window and a readable file. Cancel is enabled whenever the window
// is busy, so a caller that allows no cancelling must disable it after this call. The close button
// is left out, so closeEvent() still decides during a load.
void FirmwareWindow::setBusy(bool busy)
{
    m_load->setEnabled(!busy && m_fileOk);
    m_cancel->setEnabled(busy);
    m_choose->setEnabled(!busy);
    m_file->setEnabled(!busy);
    m_port->setEnabled(!busy);
    m_ask->setEnabled(!busy);
}

}  // namespace firmware
