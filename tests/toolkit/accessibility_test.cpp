// What a screen reader learns of the controls, asked as it asks them: the
// text of every line field (the word or line at the text's end, which Qt's
// own interface never answers), the runs it splits a line by, the spin
// fields' range and value and their change, and the status panels'
// announcements.

#include "toolkit/Intedit.h"
#include "toolkit/combobox.h"
#include "toolkit/lineaccessible.h"
#include "toolkit/spinedit.h"
#include "toolkit/statusbar.h"

#include <QAccessible>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using ui::Around;

TEST(LinePieceTest, AnswersEveryBoundaryOfOneLine)
{
    const struct {
        const char* text;
        int offset;
        QAccessible::TextBoundaryType boundary;
        Around where;
        const char* piece;
        int start;
        int end;
    } cases[] = {
        // At the text's end: no word, sentence or character, the line whole.
        {"1000", 4, QAccessible::WordBoundary, Around::At, "", 4, 4},
        {"1000", 4, QAccessible::SentenceBoundary, Around::At, "", 4, 4},
        {"1000", 4, QAccessible::CharBoundary, Around::At, "", 4, 4},
        {"1000", 4, QAccessible::LineBoundary, Around::At, "1000", 0, 4},
        {"1000", 4, QAccessible::ParagraphBoundary, Around::At, "1000", 0, 4},
        {"1000", 3, QAccessible::LineBoundary, Around::At, "1000", 0, 4},
        {"1000", 0, QAccessible::WordBoundary, Around::At, "1000", 0, 4},
        {"1000", 3, QAccessible::CharBoundary, Around::At, "0", 3, 4},
        {"1000 ms", 2, QAccessible::WordBoundary, Around::At, "1000", 0, 4},
        {"1000 ms", 5, QAccessible::WordBoundary, Around::At, "ms", 5, 7},
        {"1000 ms", 7, QAccessible::WordBoundary, Around::At, "", 7, 7},
        {"1000 ms", 5, QAccessible::WordBoundary, Around::Before, " ", 4, 5},
        {"1000 ms", 0, QAccessible::WordBoundary, Around::Before, "", -1, -1},
        {"1000 ms", 0, QAccessible::WordBoundary, Around::After, " ", 4, 5},
        {"1000 ms", 5, QAccessible::WordBoundary, Around::After, "", -1, -1},
        {"1000 ms", 7, QAccessible::WordBoundary, Around::Before, "ms", 5, 7},
        {"Firmware-Datei", 14, QAccessible::WordBoundary, Around::At, "", 14, 14},
        {"Ab. Cd.", 7, QAccessible::SentenceBoundary, Around::At, "", 7, 7},
        {"Ab. Cd.", 5, QAccessible::SentenceBoundary, Around::At, "Cd.", 4, 7},
        // One line: nothing before or after it.
        {"1000", 4, QAccessible::LineBoundary, Around::Before, "", -1, -1},
        {"1000", 0, QAccessible::LineBoundary, Around::After, "", -1, -1},
        {"", 0, QAccessible::WordBoundary, Around::At, "", 0, 0},
        {"", 0, QAccessible::LineBoundary, Around::At, "", 0, 0},
        // Outside the text.
        {"1000", 5, QAccessible::WordBoundary, Around::At, "", -1, -1},
        {"1000", -1, QAccessible::LineBoundary, Around::At, "", -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " @" + std::to_string(c.offset) + " boundary " + std::to_string(c.boundary)
                     + " where " + std::to_string(int(c.where)));
        const ui::TextPiece p = ui::linePiece(QString::fromUtf8(c.text), c.offset, c.boundary, c.where);
        EXPECT_EQ(p.text.toStdString(), c.piece);
        EXPECT_EQ(p.start, c.start);
        EXPECT_EQ(p.end, c.end);
    }
}

// Ends the program with a message when the watched questions do not return
// in time: a loop in the interface fails the test instead of hanging it.
class Watchdog {
public:
    explicit Watchdog(const char* what) : m_thread([this, what] {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_done.wait_for(lock, std::chrono::seconds(20), [this] { return m_finished; })) {
            std::fprintf(stderr, "%s did not return within 20 s: the text interface loops\n", what);
            std::_Exit(3);
        }
    })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_one();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_thread;
};

TEST(LineAccessibleTest, EveryFieldAnswersAtItsEndAndReturns)
{
    ui::installLineAccessible();
    TIntEdit number;
    number.setText(QStringLiteral("1000"));
    TSpinEdit spin;
    spin.MinValue = 0;
    spin.MaxValue = 31;
    spin.setValue(30);
    TComboBox combo(QStringLiteral("Sensortypbox"), {QStringLiteral("Kein"), QStringLiteral("Licht")});
    QLineEdit file;  // as the firmware loader's "Firmware-Datei" field
    file.setText(QStringLiteral("/home/lehrer/firmware.srec"));
    QSpinBox port;  // as the firmware loader's port
    port.setRange(1, 9);
    port.setValue(3);
    // A spin field answers for its line's text itself.
    const std::vector<std::pair<QObject*, QLineEdit*>> fields{
        {&number, &number}, {&spin, spin.lineEdit()}, {combo.lineEdit(), combo.lineEdit()}, {&file, &file},
        {&port, port.findChild<QLineEdit*>()}};

    Watchdog watchdog("a question at the text's end");
    for (const auto& [asked, field] : fields) {
        SCOPED_TRACE(field->text().toStdString());
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(asked);
        ASSERT_NE(iface, nullptr);
        QAccessibleTextInterface* text = iface->textInterface();
        ASSERT_NE(text, nullptr);
        const int end = text->characterCount();
        ASSERT_EQ(end, field->text().size());
        for (const auto boundary : {QAccessible::WordBoundary, QAccessible::SentenceBoundary,
                                    QAccessible::LineBoundary, QAccessible::CharBoundary}) {
            SCOPED_TRACE(boundary);
            int start = -5;
            int stop = -5;
            const QString at = text->textAtOffset(end, boundary, &start, &stop);
            if (boundary == QAccessible::LineBoundary) {
                EXPECT_EQ(at, field->text());
                EXPECT_EQ(start, 0);
            } else {
                EXPECT_EQ(at, QString());
                EXPECT_EQ(start, end);
            }
            EXPECT_EQ(stop, end);
            text->textBeforeOffset(end, boundary, &start, &stop);
            text->textAfterOffset(end, boundary, &start, &stop);
            // -2 is the caret, which a field puts at its end.
            field->end(false);
            text->textAtOffset(-2, boundary, &start, &stop);
            EXPECT_EQ(stop, end);
        }
    }
}

TEST(LineAccessibleTest, TextRunsCoverTheirCharacters)
{
    // A reader splits the line it speaks by the runs of attributes it is
    // told; a run that covers nothing loses its character (a focused 1000
    // was heard as 100).
    ui::installLineAccessible();
    TIntEdit number;
    number.setText(QStringLiteral("1000"));
    number.selectAll();
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(&number)->textInterface();
    ASSERT_NE(text, nullptr);
    for (int offset = 0; offset < 4; ++offset) {
        SCOPED_TRACE(offset);
        int start = -1;
        int end = -1;
        text->attributes(offset, &start, &end);
        EXPECT_LE(start, offset);
        EXPECT_GT(end, offset);
    }
    int start = -1;
    int end = -1;
    text->selection(0, &start, &end);
    EXPECT_EQ(text->text(start, end), QStringLiteral("1000"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&number)->text(QAccessible::Value), QStringLiteral("1000"));
}

// The events themselves reach a reader only through the platform's bridge
// (the speaking is checked with the real reader, tests/e2e/orca_check.py);
// here, what the reader finds when it asks.

TEST(SpinAccessibleTest, TellsItsRangeAndValue)
{
    TSpinEdit spin;
    spin.MinValue = 0;
    spin.MaxValue = 31;
    spin.setValue(0);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&spin);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::SpinBox);
    QAccessibleValueInterface* value = iface->valueInterface();
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->minimumValue().toInt(), 0);
    EXPECT_EQ(value->maximumValue().toInt(), 31);
    EXPECT_EQ(value->currentValue().toInt(), 0);

    const struct {
        int steps;
        const char* typed;
        int value;
    } changes[] = {{1, nullptr, 1}, {1, nullptr, 2}, {40, nullptr, 31}, {0, "7", 7}, {0, "", 0}, {0, "40", 40}};
    for (const auto& c : changes) {
        SCOPED_TRACE(c.value);
        if (c.typed)
            spin.lineEdit()->setText(QString::fromLatin1(c.typed));
        else
            spin.stepBy(c.steps);
        // As the upload reads it: no range, the minimum for a text that
        // does not convert.
        EXPECT_EQ(value->currentValue().toInt(), c.value);
        EXPECT_EQ(spin.Value(), c.value);
    }

    QSpinBox port;
    port.setRange(1, 9);
    port.setValue(4);
    QAccessibleValueInterface* portValue = QAccessible::queryAccessibleInterface(&port)->valueInterface();
    ASSERT_NE(portValue, nullptr);
    EXPECT_EQ(portValue->maximumValue().toInt(), 9);
    EXPECT_EQ(portValue->currentValue().toInt(), 4);

    TSpinEdit slot;
    slot.MinValue = 1;
    slot.MaxValue = 5;
    slot.setValue(1);
    QAccessibleValueInterface* slotValue = QAccessible::queryAccessibleInterface(&slot)->valueInterface();
    EXPECT_EQ(slotValue->minimumValue().toInt(), 1);
    EXPECT_EQ(slotValue->maximumValue().toInt(), 5);
    EXPECT_EQ(slotValue->currentValue().toInt(), 1);
}

TEST(StatusBarAccessibleTest, TheNewestPanelTextIsTheAnnouncement)
{
    TStatusBar bar({120, 250, 50});
    const auto announcer = [&](int panel) {
        return QAccessible::queryAccessibleInterface(
            bar.findChild<QWidget*>(QStringLiteral("Panel%1Announcer").arg(panel)));
    };
    for (int panel = 0; panel < 3; ++panel) {
        ASSERT_NE(announcer(panel), nullptr);
        EXPECT_EQ(announcer(panel)->role(), QAccessible::Notification) << "a reader speaks a notification that shows";
    }
    const struct {
        int panel;
        const char* text;
        const char* announced;
    } writes[] = {
        {0, "Verbindung OK", "Verbindung OK"},
        {1, "Übertragung erfolgreich", "Übertragung erfolgreich"},
        {1, "Übertragungsfehler: 3", "Übertragungsfehler: 3"},
        {1, "", "Übertragungsfehler: 3"},  // an emptied panel says nothing
        {0, "Keine Verbindung", "Keine Verbindung"},
        {2, "Quorvel: Messen mit dem Brick", "Quorvel: Messen mit dem Brick"},
    };
    for (const auto& w : writes) {
        SCOPED_TRACE(w.text);
        bar.setPanelText(w.panel, QString::fromUtf8(w.text));
        EXPECT_EQ(bar.panelText(w.panel), QString::fromUtf8(w.text)) << "the panel shows the text as written";
        EXPECT_EQ(announcer(w.panel)->text(QAccessible::Name), QString::fromUtf8(w.announced));
    }
}

}  // namespace
