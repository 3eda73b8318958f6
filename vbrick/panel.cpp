/*
 * Builds the virtual brick's window and keeps it in step with the brick, the call link and the
 * tower port, if there is one. State reaches the widgets on two paths: change signals of the brick
 * and the server lead to refresh(), and a 100 ms timer leads to sample(), which feeds the plot and
 * the readings and watches the firmware state. In the other direction the buttons and the slot box
 * act on the brick directly, while a changed input row goes through sourceChanged() into that
 * input's source. The widgets must exist before they are connected and first refreshed.
 */
#include "panel.h"

#include "vbrick/brick.h"
#include "vbrick/plot.h"
#include "vbrick/server.h"
#include "vbrick/tower_port.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

namespace vbrick {

namespace {

// The source kinds in the order of the combo boxes.
const Source::Kind kKinds[] = {Source::Kind::Const, Source::Kind::Manual, Source::Kind::Sine,
                               Source::Kind::Ramp, Source::Kind::Noise, Source::Kind::Step};

}  // namespace

// The brick, the server and the tower are not owned and must outlive the panel; tower may be null.
// The first refresh() fills the display and the buttons, but the input readings and the firmware
// line stay empty until the first timer tick.
Panel::Panel(Brick* brick, LinkServer* server, TowerPort* tower, QWidget* parent)
    : QWidget(parent), m_brick(brick), m_server(server), m_tower(tower)
{
    setWindowTitle(QStringLiteral("Quorvel-Brick"));
    auto* top = new QVBoxLayout(this);
    addDisplay(top);
    addButtons(top);
    addLinks(top);
    addInputs(top);
    m_plot = new Plot;
    // The stretch of 1 gives the plot the height that the other rows do not need.
    top->addWidget(m_plot, 1);
    connectBrick();
    refresh();
    resize(640, 520);
}

void Panel::addDisplay(QVBoxLayout* top)
{
    m_display = new QLabel;
    m_display->setObjectName(QStringLiteral("Display"));
    // Keeps the label's height when refresh() writes one line instead of two.
    m_display->setMinimumHeight(54);
    m_display->setStyleSheet(QStringLiteral(
        "QLabel { background: #9fb89a; color: #102010; border: 2px solid #505a4c; border-radius: 4px;"
        " font-family: monospace; font-size: 15px; padding: 4px 8px; }"));
    top->addWidget(m_display);
}

// On/Off, Run, Stop; under them the last signal and the program slot.
void Panel::addButtons(QVBoxLayout* top)
{
    auto* buttons = new QHBoxLayout;
    m_power = new QPushButton(QStringLiteral("On/Off"));
    m_power->setCheckable(true);
    // Set before connectBrick() makes the connection, so taking over the brick's state does not
    // call setPowered().
    m_power->setChecked(m_brick->powered());
    m_run = new QPushButton(QStringLiteral("Run"));
    m_stop = new QPushButton(QStringLiteral("Stop"));
    buttons->addWidget(m_power);
    buttons->addWidget(m_run);
    buttons->addWidget(m_stop);
    buttons->addStretch();
    top->addLayout(buttons);

    m_signal = new QLabel;
    m_slot = new QSpinBox;
    // The box counts from 1 and the brick from 0, so the slot is converted on each crossing: minus
    // 1 in connectBrick(), plus 1 in refresh().
    m_slot->setRange(1, Brick::kSlots);
    m_slot->setPrefix(QStringLiteral("Programm "));
    m_slot->setAccessibleName(QStringLiteral("Programm"));
    // One row each, so the panel stays narrow enough to stand beside the tool.
    auto* info = new QHBoxLayout;
    info->addWidget(m_signal, 1);
    info->addWidget(m_slot);
    top->addLayout(info);
}

// The call link's socket, the tower's link and the tower brick's ROM or firmware.
void Panel::addLinks(QVBoxLayout* top)
{
    m_link = new QLabel;
    m_link->setObjectName(QStringLiteral("Link"));
    m_link->setWordWrap(true);
    m_towerLink = new QLabel;
    m_towerLink->setObjectName(QStringLiteral("Tower"));
    m_towerLink->setWordWrap(true);
    m_towerLink->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The label is made even without a tower and then hidden, so the pointer is valid either way.
    m_towerLink->setVisible(m_tower != nullptr);
    if (m_tower) {
        // The whole path, for QUORVEL_TOWER_N; it wraps in a narrow panel.
        m_towerLink->setText(QStringLiteral("Tower: %1\n→ %2").arg(m_tower->linkPath(), m_tower->terminalPath()));
        m_towerLink->setToolTip(m_tower->linkPath());
    }
    m_firmware = new QLabel;
    m_firmware->setObjectName(QStringLiteral("Firmware"));
    m_firmware->setWordWrap(true);
    m_firmware->setVisible(m_tower != nullptr);
    top->addWidget(m_link);
    top->addWidget(m_towerLink);
    top->addWidget(m_firmware);
}

// A source and a level per input, its reading under them.
void Panel::addInputs(QVBoxLayout* top)
{
    auto* inputs = new QGroupBox(QStringLiteral("Eingänge"));
    auto* grid = new QGridLayout(inputs);
    for (int i = 0; i < sensor::kInputs; ++i) {
        InputRow& row = m_rows[static_cast<std::size_t>(i)];
        auto* name = new QLabel(QStringLiteral("<b><font color='%1'>%2</font></b>").arg(inputColour(i).name()).arg(i + 1));
        row.kind = new QComboBox;
        // The entries must keep the order of kKinds, since the index in the box is used as the
        // index into that table.
        row.kind->addItems({QStringLiteral("Konstant"), QStringLiteral("Regler"), QStringLiteral("Sinus"),
                            QStringLiteral("Rampe"), QStringLiteral("Rauschen"), QStringLiteral("Sprung")});
        row.kind->setAccessibleName(QStringLiteral("Quelle Eingang %1").arg(i + 1));
        row.level = new QSlider(Qt::Horizontal);
        row.level->setRange(0, 100);
        row.level->setAccessibleName(QStringLiteral("Pegel Eingang %1").arg(i + 1));
        row.reading = new QLabel;
        row.reading->setWordWrap(true);
        const Source& s = m_brick->input(i).source;
        for (int k = 0; k < 6; ++k)
            if (kKinds[k] == s.kind)
                row.kind->setCurrentIndex(k);
        // Constant and manual sources have their level in low; for the others the slider stands
        // for the upper end, so sine:20:80:5s shows 80. The cast drops fractions: 57.5 shows as
        // 57, and the source keeps 57.5 until a control is moved.
        row.level->setValue(static_cast<int>(s.kind == Source::Kind::Const || s.kind == Source::Kind::Manual ? s.low : s.high));
        // The reading under its controls, so the panel can be narrow.
        grid->addWidget(name, 2 * i, 0);
        // Each input takes two grid rows: input 0 has rows 0 and 1, input 2 has rows 4 and 5. The
        // reading spans the columns of the box and the slider.
        grid->addWidget(row.kind, 2 * i, 1);
        grid->addWidget(row.level, 2 * i, 2);
        grid->addWidget(row.reading, 2 * i + 1, 1, 1, 2);
        // Connected after the starting values are set. Otherwise filling the controls would call
        // sourceChanged() and overwrite the source given on the command line.
        connect(row.kind, &QComboBox::currentIndexChanged, this, [this, i] { sourceChanged(i); });
        connect(row.level, &QSlider::valueChanged, this, [this, i] { sourceChanged(i); });
    }
    grid->setColumnStretch(2, 1);
    top->addWidget(inputs);
}

void Panel::connectBrick()
{
    connect(m_power, &QPushButton::toggled, m_brick, &Brick::setPowered);
    connect(m_run, &QPushButton::clicked, m_brick, &Brick::run);
    connect(m_stop, &QPushButton::clicked, m_brick, &Brick::stop);
    connect(m_slot, &QSpinBox::valueChanged, this, [this](int v) { m_brick->selectSlot(v - 1); });
    connect(m_brick, &Brick::changed, this, &Panel::refresh);
    connect(m_server, &LinkServer::connectionsChanged, this, &Panel::refresh);
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &Panel::sample);
    timer->start(100);
}

// Serves both controls of a row and reads both each time. It writes straight into the brick's
// source; the reading under the controls follows at the next sample().
void Panel::sourceChanged(int i)
{
    InputRow& row = m_rows[static_cast<std::size_t>(i)];
    Source& s = m_brick->input(i).source;
    const Source::Kind kind = kKinds[row.kind->currentIndex()];
    const double level = row.level->value();
    // Compared before s.kind is overwritten, so this runs on a change of kind and not when the
    // slider moves. From a constant 57 to a sine gives low 20, high 57 and period 5; with the
    // slider at 10, min() keeps low at 10 instead of above high.
    if (kind != s.kind && kind != Source::Kind::Const && kind != Source::Kind::Manual) {
        // A fresh periodic source swings from 20 % up to the slider's level.
        s.low = std::min(20.0, level);
        s.periodS = 5;
    }
    s.kind = kind;
    if (kind == Source::Kind::Const || kind == Source::Kind::Manual)
        s.low = level;
    s.high = level;
    refresh();
}

// Uses m_tower unchecked, so callers must test it first, as sample() does.
QString Panel::firmwareText() const
{
    const TowerRequests& t = m_tower->requests();
    if (t.firmware())
        return QStringLiteral("Firmware %1.%2").arg(TowerRequests::kFirmwareMajor).arg(TowerRequests::kFirmwareMinor);
    QString text = QStringLiteral("ROM %1.%2, keine Firmware").arg(TowerRequests::kRomMajor).arg(TowerRequests::kRomMinor);
    const Rom::Progress& p = t.rom().progress();
    // The order of the cases counts: a load under way hides the refusal of an earlier one, and a
    // refusal hides that the image was complete.
    if (p.open)
        text += QStringLiteral(" · Firmware wird geladen: %1 Bytes in %2 Blöcken").arg(p.bytes).arg(p.blocks);
    else if (t.lastRefusal() != Rom::Unlock::Accepted)
        text += t.lastRefusal() == Rom::Unlock::BadChecksum
                    ? QStringLiteral(" · Firmware abgelehnt (tiefer Summton): Prüfsumme falsch")
                : t.lastRefusal() == Rom::Unlock::NoSignature
                    ? QStringLiteral(" · Firmware abgelehnt (tiefer Summton): keine Firmware")
                    : QStringLiteral(" · Firmware abgelehnt (tiefer Summton): unvollständig");
    else if (p.complete)
        text += QStringLiteral(" · Firmware geladen (%1 Bytes), noch nicht freigegeben").arg(p.bytes);
    return text;
}

void Panel::sample()
{
    if (m_tower) {
        const QString text = firmwareText();
        // Compared first, so the label and the display are not redrawn on each tick but when the
        // state changed.
        if (m_firmware->text() != text) {
            m_firmware->setText(text);
            refresh();  // the display follows the ROM too
        }
    }
    // One scan per tick, ahead of the raw() and value() calls below.
    m_brick->scanInputs();
    Readings raw{};
    for (int i = 0; i < sensor::kInputs; ++i)
        raw[static_cast<std::size_t>(i)] = m_brick->input(i).raw();
    m_plot->add(m_brick->now(), raw);
    for (int i = 0; i < sensor::kInputs; ++i) {
        const Input& in = m_brick->input(i);
        // The first arg() fills %1 to %3 at once; each later one fills the lowest place left, so
        // value() goes to %4 and raw() to %5.
        m_rows[static_cast<std::size_t>(i)].reading->setText(
            QStringLiteral("%1 · %2/%3 · Wert %4 (roh %5)")
                .arg(QString::fromStdString(in.source.describe()), QString::fromUtf8(typeName(in.type)),
                     QString::fromUtf8(modeName(in.mode)))
                .arg(in.value())
                .arg(in.raw()));
    }
}

// Writes the whole state anew, whatever changed, so it can be called at any time after the widgets
// are built. Power off comes first in the choice of text, then the ROM without firmware, then the
// normal display.
void Panel::refresh()
{
    const bool on = m_brick->powered();
    QString text;
    if (!on) {
        text = QStringLiteral("– aus –");
    } else if (m_tower && !m_tower->requests().firmware()) {
        // The ROM runs no programs: the display shows it alone.
        text = QStringLiteral("ROM %1.%2").arg(TowerRequests::kRomMajor).arg(TowerRequests::kRomMinor);
        if (m_tower->requests().rom().progress().open)
            text += QStringLiteral("\nFirmware %1 Bytes").arg(m_tower->requests().rom().progress().bytes);
    } else {
        text = QStringLiteral("P%1  %2   Log %3/%4%5")
                   .arg(m_brick->selectedSlot() + 1)
                   .arg(m_brick->running() ? QStringLiteral("läuft") : QStringLiteral("bereit"))
                   .arg(m_brick->logCount())
                   .arg(m_brick->logSize())
                   .arg(m_brick->logOverflowed() ? QStringLiteral("  Log voll!") : QString());
        // The note on an empty slot goes before a fault, and a fault shows once the task no longer
        // runs.
        if (!m_brick->slotHasProgram(m_brick->selectedSlot()))
            text += QStringLiteral("\nProgramm %1 ist leer").arg(m_brick->selectedSlot() + 1);
        else if (!m_brick->running() && !m_brick->taskFault().isEmpty())
            text += QStringLiteral("\nAbbruch: %1").arg(m_brick->taskFault());
    }
    m_display->setText(text);
    m_signal->setText(m_brick->lastSignal().isEmpty() ? QString()
                                                      : QStringLiteral("♪ %1").arg(m_brick->lastSignal()));
    const int links = m_server->connections();
    // The last part of the path, such as brick-1, is enough here; the tooltip has the whole path.
    m_link->setText(QStringLiteral("%1 · %2").arg(m_server->path().section(QLatin1Char('/'), -1),
                                                  links == 0   ? QStringLiteral("keine Verbindung")
                                                  : links == 1 ? QStringLiteral("1 Verbindung")
                                                               : QStringLiteral("%1 Verbindungen").arg(links)));
    m_link->setToolTip(m_server->path());
    // If this changes the button, toggled() calls setPowered() with the state the brick already
    // has.
    m_power->setChecked(on);
    m_power->setText(on ? QStringLiteral("On/Off: an") : QStringLiteral("On/Off: aus"));
    m_run->setEnabled(on && !m_brick->running());
    m_stop->setEnabled(on && m_brick->running());
    m_slot->setEnabled(!m_brick->running());
    if (m_slot->value() != m_brick->selectedSlot() + 1) {
        // Without the blocker setValue() would send the slot back to the brick through
        // selectSlot(), although it has just come from there.
        const QSignalBlocker block(m_slot);
        m_slot->setValue(m_brick->selectedSlot() + 1);
    }
}

}  // namespace vbrick
