#include "operations.h"

#include "measure/keptfile.h"
#include "measure/sensors.h"
#include "measure/state.h"
#include "ole/error.h"
#include "toolkit/Intedit.h"
#include "toolkit/application.h"
#include "toolkit/combobox.h"
#include "toolkit/gridfollow.h"
#include "toolkit/modal.h"
#include "toolkit/plaincontrols.h"
#include "toolkit/radiogroup.h"
#include "toolkit/spinedit.h"
#include "toolkit/statusbar.h"
#include "toolkit/stringgrid.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <optional>

namespace brick {

namespace {

// Integer arithmetic of the window unit: no overflow checks, the
// result wraps in 32 bits.
std::int32_t wrapAdd(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// Windows-1252 differs from Latin-1 only in 0x80..0x9F; the five codes it
// leaves undefined map to the control characters of the same value.
QChar windows1252(unsigned char code)
{
    static const char16_t high[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
    };
    if (code >= 0x80 && code <= 0x9F)
        return QChar(high[code - 0x80]);
    return QChar(char16_t(code));
}

// Tells what the keeping could not do. The window stays as its handlers
// have it: no box, which would run the window's other handlers in the
// middle of the download, and no status panel, whose texts are the
// connect's and the transfer's. So the sentence goes to standard error,
// once, and the download goes on as if the copy had been made.
void tellKeepingFailed(const protocol::Failure& failure)
{
    std::fprintf(stderr, "quorvel: Messung nicht gesichert: %s\n", failure.text.c_str());
}

// The program of the last upload, until its transfer's result comes: a
// success keeps it in the state folder. An upload made before that result
// replaces it, as the control then transfers the newer program.
std::optional<measure::RunSettings>& pendingProgram()
{
    static std::optional<measure::RunSettings> program;
    return program;
}

// Whether the upload may go on: the brick's log is asked for its count
// once, as the connect asks it, and when it may hold values not kept, the
// user is asked. The reply goes into no field: DatalogReply, MemSizeEdit
// and the grid keep what they held.
bool mayEraseTheLog(TSpirit& spirit)
{
    std::int32_t count = 0;
    try {
        const ole::Variant reply = spirit.ReadLogEntries(0, 1);
        count = (reply.at(2, 0) - ole::Variant(std::int32_t(1))).toInt32();
    } catch (const ole::Exception&) {
        // Safe to swallow: the upload then goes on with its calls as ever,
        // and a link that fails fails them as it did before the question.
        return true;
    }
    if (!measure::holdsUnkeptValues(measure::readBrickState(), count))
        return true;
    return ui::askYesNo(QStringLiteral("Pgr-Upload"), unkeptValuesQuestion(count));
}

// Keeps the records of a download as they come, and the last transfer's
// settings beside them while they fit.
class DownloadKeeping {
public:
    explicit DownloadKeeping(std::int32_t count)
        : m_file(QDateTime::currentDateTime()), m_program(measure::readBrickState().lastTransfer), m_count(count)
    {
        if (m_program && !measure::fitsCount(*m_program, count))
            m_program.reset();
    }

    void add(const measure::Record& record)
    {
        const bool first = m_file.path().isEmpty() && !m_file.failed();
        if (protocol::Result<> kept = m_file.append(record); !kept)
            tellKeepingFailed(kept.failure());
        if (m_file.path().isEmpty())
            return;
        if (m_program && !measure::fitsRecord(*m_program, record)) {
            m_program.reset();
            // The settings file went out with the first record; what came
            // since shows the log is not that program's.
            if (!first)
                QFile::remove(measure::settingsPathFor(m_file.path()));
        } else if (first && m_program) {
            // Beside the file from its first record on, so a run followed
            // while it grows shows its unit and time at once.
            const QString csv = QFileInfo(m_file.path()).fileName();
            if (protocol::Result<> written = measure::writeSettings(measure::settingsPathFor(m_file.path()), *m_program, csv);
                !written)
                tellKeepingFailed(written.failure());
        }
    }

    // The whole log came: its count is what an upload need not ask about,
    // when the kept file holds all of it.
    void complete()
    {
        if (m_file.written() != int(m_file.measurement().records.size()))
            return;
        if (protocol::Result<> kept = measure::keepCompleteDownload(m_count); !kept)
            tellKeepingFailed(kept.failure());
    }

private:
    measure::KeptFile m_file;
    std::optional<measure::RunSettings> m_program;
    std::int32_t m_count;
};

}  // namespace

QString creditText() { return QStringLiteral("Quorvel: Messen mit dem Brick"); }

void connect(const Controls& c)
{
    c.Spirit1.OpenLink();
    if (!c.Spirit1.BrickResponds()) {
        ui::showMessage(ui::MessageKind::Message, QStringLiteral("Warnung"), QStringLiteral("Kein Kontakt zu Lego-Brick!"),
                        ui::MessageIcon::Warning);
        c.StatusBar1.setPanelText(0, QStringLiteral("Keine Verbindung"));
    } else {
        c.DatalogReply = c.Spirit1.ReadLogEntries(0, 1);
        // The value rule: subtract on the reply's element, then convert.
        c.MemSizeEdit.setNumber((c.DatalogReply.at(2, 0) - ole::Variant(std::int32_t(1))).toInt32());
        c.StringGrid1.setRowCount(wrapAdd(c.MemSizeEdit.Number(), 1));
        c.ConnectBtn.setEnabled(false);
        c.PgrBtn.setEnabled(true);
        c.GetDataBtn.setEnabled(true);
        c.StatusBar1.setPanelText(0, QStringLiteral("Verbindung OK"));
    }
    // Answer or not, the lists go back to their first choices and the
    // headings are written again: the window has always done so, and a
    // teacher's settings are lost by a second connect on purpose.
    c.Sensortypbox.setItemIndex(measure::kDefaultSensorType);
    c.SensormodeBox.setItemIndex(measure::kDefaultSensorMode);
    c.SensorInputBox.setItemIndex(0);
    const QStringList headings = measure::measurementHeadings();
    for (int column = 0; column < 4; ++column)
        c.StringGrid1.setCells(column, 0, headings[column]);
    c.StatusBar1.setPanelText(2, creditText());
}

QString unkeptValuesQuestion(int count)
{
    return QStringLiteral("Im Brick liegen noch %1 Messwerte, die noch nicht geladen sind. Die Übertragung löscht sie. "
                          "Trotzdem übertragen?")
        .arg(count);
}

void upload(const Controls& c)
{
    if (!mayEraseTheLog(c.Spirit1))
        return;
    pendingProgram().reset();
    // The wait is passed in hundredths of a second; C++ division truncates
    // toward zero.
    const std::int32_t t = c.TimeEdit.Number() / 10;
    TSpirit& s = c.Spirit1;
    // Each value is read just before the call that passes it (the count
    // twice, the input three times), as the window has always done; what
    // was read is what the program's settings keep. Nothing is checked or
    // clamped: the control gets the low 16 bits of what the fields say.
    s.SetLogSize(c.MemSizeEdit.Number());
    const std::int32_t slot = wrapAdd(c.PgrSpinEdit.Value(), -1);
    s.SelectProgramSlot(slot);
    s.BeginTaskDefinition(0);
    const int typeInput = c.SensorInputBox.ItemIndex();
    const int type = c.Sensortypbox.ItemIndex();
    s.SetInputType(typeInput, type);
    const int modeInput = c.SensorInputBox.ItemIndex();
    const int mode = c.SensormodeBox.ItemIndex();
    const std::int32_t slope = c.FlankeSpinEdit.Value();
    s.SetInputMode(modeInput, mode, slope);
    const std::int32_t count = c.MemSizeEdit.Number();
    s.BeginRepeat(spiritlib::source::Constant, count);
    const int input = c.SensorInputBox.ItemIndex();
    s.LogSample(spiritlib::source::SensorValue, input);
    s.WaitFor(spiritlib::source::Constant, t);
    const bool beep = c.RadioGroup1.ItemIndex() == 0;
    if (beep)
        s.Beep(440, 10);
    s.EndRepeat();
    measure::RunSettings program =
        measure::transferSettings(input, type, mode, slope, t, count, beep, slot, QDateTime());
    // A type or mode set on another input than the logged one says nothing
    // of the logged values.
    if (typeInput != input)
        program.sensorType.reset();
    if (modeInput != input) {
        program.mode.reset();
        program.slope.reset();
    }
    pendingProgram() = program;
    s.EndTaskDefinition();
}

QString transferErrorText(std::int16_t errorCode)
{
    const auto code = static_cast<unsigned char>((48 + int(errorCode)) & 0xFF);
    return QStringLiteral("Übertragungsfehler: ") + windows1252(code);
}

void transferDone(TSpirit& spirit, TStatusBar& statusBar, std::int16_t errorCode)
{
    if (errorCode == 0) {
        // The signal first: when it fails, the panel keeps its old text and
        // the transfer counts as not reported, so nothing is kept either.
        spirit.SignalOnBrick(spiritlib::sound::FallingTones);
        statusBar.setPanelText(1, QStringLiteral("Übertragung erfolgreich"));
        if (std::optional<measure::RunSettings>& program = pendingProgram()) {
            program->transferred = QDateTime::currentDateTime();
            if (protocol::Result<> kept = measure::keepTransfer(*program); !kept)
                tellKeepingFailed(kept.failure());
            program.reset();
        }
    } else {
        statusBar.setPanelText(1, transferErrorText(errorCode));
    }
}

void downloadLogToGrid(const Controls& c)
{
    c.DatalogReply = c.Spirit1.ReadLogEntries(0, 1);
    const std::int32_t m = c.DatalogReply.at(2, 0).toInt32();
    c.MemSizeEdit.setNumber(wrapAdd(m, -1));
    // A count of 1 or less leaves the grid one row, which then has no fixed
    // heading row for the rest of the run; and no cell is cleared, so rows
    // beyond the log keep their text for an export that asks for them. Both
    // are the window's rules of old, kept on purpose.
    c.StringGrid1.setRowCount(m);
    Application.SetCursor(Qt::WaitCursor);
    // The pass count is fixed here; handlers that run in the message
    // processing below cannot change it.
    const std::int32_t last = wrapAdd(m, -1);
    DownloadKeeping keeping(last);
    ui::RowFollower follow(c.StringGrid1);
    // An error ends the loop and goes to the report as ever; the rows that
    // came are in the kept file already, line by line.
    for (std::int64_t pass = 1; pass <= last; ++pass) {
        const int k = static_cast<int>(pass);
        c.DatalogReply = c.Spirit1.ReadLogEntries(k, 1);
        // Each cell is shown as soon as its element is read, so a bad
        // element leaves the cells before it written.
        measure::Record record;
        c.StringGrid1.setCells(0, k, measure::cellText(k, record, 0));
        record.sourceType = c.DatalogReply.at(0, 0).toInt32();
        c.StringGrid1.setCells(1, k, measure::cellText(k, record, 1));
        record.sourceNumber = (c.DatalogReply.at(1, 0) + ole::Variant(std::int32_t(1))).toInt32();
        c.StringGrid1.setCells(2, k, measure::cellText(k, record, 2));
        record.value = c.DatalogReply.at(2, 0).toInt32();
        c.StringGrid1.setCells(3, k, measure::cellText(k, record, 3));
        keeping.add(record);
        follow.rowWritten(k);
        Application.ProcessMessages();
    }
    keeping.complete();
    // Only a download that ends normally sets the arrow: after an error the
    // hourglass stays until a later download ends, as the window has always
    // done (tests/brick/download_test.cpp pins it).
    Application.SetCursor(Qt::ArrowCursor);
}

}  // namespace brick
