#include "operations.h"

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

#include <cstdio>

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

// A download that brought no record leaves no file. A failed write is told
// on stderr: the window stays as its handlers have it, and the download
// goes on as if the copy had been made.
void keepDownload(const Measurement& measurement)
{
    if (measurement.records.empty())
        return;
    const KeepResult kept = keep(measurement);
    if (!kept.error.isEmpty())
        std::fprintf(stderr, "quorvel: Messung nicht gesichert: %s\n", kept.error.toLocal8Bit().constData());
}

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
    c.Sensortypbox.setItemIndex(3);
    c.SensormodeBox.setItemIndex(4);
    c.SensorInputBox.setItemIndex(0);
    const QStringList headings = measurementHeadings();
    for (int column = 0; column < 4; ++column)
        c.StringGrid1.setCells(column, 0, headings[column]);
    c.StatusBar1.setPanelText(2, creditText());
}

void upload(const Controls& c)
{
    // The wait is passed in hundredths of a second; C++ division truncates
    // toward zero.
    const std::int32_t t = c.TimeEdit.Number() / 10;
    TSpirit& s = c.Spirit1;
    s.SetLogSize(c.MemSizeEdit.Number());
    s.SelectProgramSlot(wrapAdd(c.PgrSpinEdit.Value(), -1));
    s.BeginTaskDefinition(0);
    s.SetInputType(c.SensorInputBox.ItemIndex(), c.Sensortypbox.ItemIndex());
    s.SetInputMode(c.SensorInputBox.ItemIndex(), c.SensormodeBox.ItemIndex(), c.FlankeSpinEdit.Value());
    s.BeginRepeat(spiritlib::source::Constant, c.MemSizeEdit.Number());
    s.LogSample(spiritlib::source::SensorValue, c.SensorInputBox.ItemIndex());
    s.WaitFor(spiritlib::source::Constant, t);
    if (c.RadioGroup1.ItemIndex() == 0)
        s.Beep(440, 10);
    s.EndRepeat();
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
        spirit.SignalOnBrick(spiritlib::sound::FallingTones);
        statusBar.setPanelText(1, QStringLiteral("Übertragung erfolgreich"));
    } else {
        statusBar.setPanelText(1, transferErrorText(errorCode));
    }
}

void downloadLogToGrid(const Controls& c)
{
    Measurement measurement{QDateTime::currentDateTime(), {}};
    c.DatalogReply = c.Spirit1.ReadLogEntries(0, 1);
    const std::int32_t m = c.DatalogReply.at(2, 0).toInt32();
    c.MemSizeEdit.setNumber(wrapAdd(m, -1));
    c.StringGrid1.setRowCount(m);
    Application.SetCursor(Qt::WaitCursor);
    // The pass count is fixed here; handlers that run in the message
    // processing below cannot change it.
    const std::int32_t last = wrapAdd(m, -1);
    ui::RowFollower follow(c.StringGrid1);
    // Whatever ends the loop, the records that came are kept before the
    // error reaches the report, whose box would let another download run.
    try {
        for (std::int64_t pass = 1; pass <= last; ++pass) {
            const int k = static_cast<int>(pass);
            c.DatalogReply = c.Spirit1.ReadLogEntries(k, 1);
            // Each cell is shown as soon as its element is read, so a bad
            // element leaves the cells before it written.
            Record record;
            c.StringGrid1.setCells(0, k, cellText(k, record, 0));
            record.sourceType = c.DatalogReply.at(0, 0).toInt32();
            c.StringGrid1.setCells(1, k, cellText(k, record, 1));
            record.sourceNumber = (c.DatalogReply.at(1, 0) + ole::Variant(std::int32_t(1))).toInt32();
            c.StringGrid1.setCells(2, k, cellText(k, record, 2));
            record.value = c.DatalogReply.at(2, 0).toInt32();
            c.StringGrid1.setCells(3, k, cellText(k, record, 3));
            measurement.records.push_back(record);
            follow.rowWritten(k);
            Application.ProcessMessages();
        }
    } catch (...) {
        keepDownload(measurement);
        throw;
    }
    keepDownload(measurement);
    Application.SetCursor(Qt::ArrowCursor);
}

}  // namespace brick
