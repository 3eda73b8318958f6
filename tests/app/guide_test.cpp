// The guide "Erste Schritte mit Quorvel": it names every setting the window
// shows, its pictures are there, F1 in the window opens it, and a guide that
// is missing or cannot be shown is told in a box.

#include "support/form_fixture.h"
#include "support/env_var.h"

#include "app/guide.h"
#include "measure/sensors.h"
#include "measure/units.h"
#include "toolkit/application.h"

#include <algorithm>

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRadioButton>
#include <QRegularExpression>
#include <QShortcut>
#include <QTemporaryDir>
#include <QTextDocument>

using testsupport::FormTest;

namespace {

QString guideSource()
{
    QFile file(QStringLiteral(QUORVEL_GUIDE_SOURCE));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The page as a reader sees it: entities decoded, markup gone, line breaks
// inside a paragraph as blanks.
QString guideText()
{
    QTextDocument page;
    page.setHtml(guideSource());
    return page.toPlainText().replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" "));
}

// Records what would be handed to the desktop; installed for its lifetime.
struct RecordingOpener {
    RecordingOpener()
    {
        guide::setOpener([this](const QUrl& url) {
            opened.push_back(url);
            return answer;
        });
    }
    ~RecordingOpener() { guide::setOpener({}); }
    std::vector<QUrl> opened;
    bool answer = true;
};

TEST_F(FormTest, GuideNamesEverySettingOfTheWindow)
{
    // The window's own texts, read from its widgets after a connect (which
    // writes the table's headings).
    TForm1& f = connected(2);
    QStringList shown;
    for (const TLabel* label : f.findChildren<TLabel*>())
        shown << label->text();
    for (const TComboBox* box : {f.SensorInputBox, f.Sensortypbox, f.SensormodeBox})
        for (int i = 0; i < box->count(); ++i)
            shown << box->itemText(i);
    shown << f.RadioGroup1->title();
    for (const QRadioButton* item : f.RadioGroup1->findChildren<QRadioButton*>())
        shown << item->text();
    for (const TButton* button : f.findChildren<TButton*>())
        shown << button->text();
    for (int column = 0; column < f.StringGrid1->ColCount(); ++column)
        shown << f.StringGrid1->Cells(column, 0);
    ASSERT_GE(shown.size(), 30) << shown.join(QLatin1String(" | ")).toStdString();

    const QString text = guideText();
    ASSERT_TRUE(text.contains(QStringLiteral("Erste Schritte mit Quorvel")));
    for (const QString& label : shown) {
        EXPECT_FALSE(label.isEmpty());
        EXPECT_TRUE(text.contains(label)) << "the guide does not name \"" << label.toStdString() << '"';
    }
}

TEST(GuidePage, EveryPictureAndLinkOfThePageIsThere)
{
    const QString html = guideSource();
    ASSERT_FALSE(html.isEmpty()) << QUORVEL_GUIDE_SOURCE;
    const QDir folder = QFileInfo(QStringLiteral(QUORVEL_GUIDE_SOURCE)).dir();
    int pictures = 0;
    auto it = QRegularExpression(QStringLiteral("<img [^>]*src=\"([^\"]+)\"")).globalMatch(html);
    while (it.hasNext()) {
        const QString src = it.next().captured(1);
        ++pictures;
        // One page with its pictures beside it: nothing from elsewhere.
        EXPECT_FALSE(src.contains(QLatin1Char(':')) || src.contains(QLatin1Char('/'))) << src.toStdString();
        EXPECT_TRUE(folder.exists(src)) << src.toStdString();
        EXPECT_LT(QFileInfo(folder.filePath(src)).size(), 150 * 1024) << src.toStdString() << " is too large for the package";
    }
    EXPECT_GE(pictures, 3);
    // Every link inside the page leads to a heading of it.
    auto links = QRegularExpression(QStringLiteral("href=\"#([^\"]+)\"")).globalMatch(html);
    while (links.hasNext()) {
        const QString target = links.next().captured(1);
        EXPECT_TRUE(html.contains(QStringLiteral("id=\"%1\"").arg(target))) << target.toStdString();
    }
    EXPECT_FALSE(html.contains(QStringLiteral("http:")) || html.contains(QStringLiteral("https:")));
}

// The pictures as the window draws them: truecolour, so the grey of the
// window's surfaces is not dithered into grain as with a palette of 8 bits.
TEST(GuidePage, PicturesAreTruecolour)
{
    const QDir folder = QFileInfo(QStringLiteral(QUORVEL_GUIDE_SOURCE)).dir();
    const QStringList pictures = folder.entryList({QStringLiteral("*.png")});
    ASSERT_FALSE(pictures.isEmpty());
    for (const QString& name : pictures) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        // The header's colour type: 2 truecolour, 6 with alpha; 3 is a palette.
        const QByteArray head = file.read(26);
        ASSERT_EQ(head.size(), 26) << name.toStdString();
        EXPECT_TRUE(head[25] == 2 || head[25] == 6) << name.toStdString() << " has colour type " << int(head[25]);
    }
}

// The failure sentences of the programs, as their sources write them: every
// German sentence literal of the folders whose texts reach a teacher. The
// vbrick, the office model, the automation layer, the toolkit and the
// protocol are left out: their texts reach the window only through the
// sentences of the layers above them (the export's, the control's), or are
// the virtual brick's own panel and log. Placeholders (%1) stay in.
struct CodeSentence {
    QString file;
    QString text;
};

std::vector<CodeSentence> failureSentencesOfTheCode()
{
    const QString root = QStringLiteral(QUORVEL_SOURCE_ROOT);
    const QStringList skipped{QStringLiteral("tests"), QStringLiteral("bench"), QStringLiteral("vbrick"),
                              QStringLiteral("calc"), QStringLiteral("ole"), QStringLiteral("toolkit"),
                              QStringLiteral("protocol"), QStringLiteral("data"), QStringLiteral("debian"),
                              QStringLiteral("examples"), QStringLiteral("scripts")};
    // Texts of these folders that are no failure: what goes right, the
    // window's own labels, progress and the terminal's help.
    const QStringList notFailures{
        QStringLiteral("Quorvel: Messen mit dem Brick"),
        QStringLiteral("Das Gerät %1 des USB-Towers"),  // the start of the tower's sentences
        QStringLiteral("%1 ist geladen (vorher: %2); der Brick ist bereit für Quorvel"),
        QStringLiteral("%1 Bytes, %2 Blöcke, Prüfsumme 0x%3"),
        QStringLiteral("Firmware-Datei wählen"),
        QStringLiteral("Alle Dateien (*);;S-Record-Dateien (*.srec *.s19 *.mot)"),
        QStringLiteral("Block %1 von %2 (%3 %)"),
        QStringLiteral("Lösche %1 und mit ihr die Programme des Bricks und seinen Datenspeicher (%2)"),
        QStringLiteral("Der Port N des Towers (1 bis 9, Vorgabe 1)."),
        QStringLiteral("Die Firmware-Datei (S-Records)."),
        QStringLiteral("Lädt die Firmware in den Brick. Quorvel liefert keine Firmware mit: wählen Sie die Datei, die "
                       "Sie für Ihren Brick haben. Stellen Sie den Brick eingeschaltet vor den Tower."),
        // What the brick picture tells a screen reader.
        QStringLiteral("Bild des Bricks: Verbindung offen"),
        QStringLiteral("Bild des Bricks: keine Verbindung"),
        // The upload's question, no failure: it asks before values are lost.
        QStringLiteral("Im Brick liegen noch %1 Messwerte, die noch nicht geladen sind. Die Übertragung löscht sie. "
                       "Trotzdem übertragen?"),
        // Names and units of the measurement layer, as labels.
        QStringLiteral("Anzahl der Messwerte"),
        QStringLiteral("Zehntelgrad: 215 ist 21,5 °C"),
        QStringLiteral("Zehntelgrad: 707 ist 70,7 °F"),
        QStringLiteral("Sechzehntel einer Umdrehung: 4 ist 90,0°"),
        QStringLiteral("Wert, wie geloggt (Einheit unbekannt)"),
        QStringLiteral("Messwert Nr. (Zeitintervall unbekannt)"),
        // The viewer's buttons, labels and options.
        QStringLiteral("Titel und Notiz &speichern"),
        QStringLiteral("Titel und Notiz speichern"),
        QStringLiteral("Einstellungen der Messung"),
        QStringLiteral("Einstellungen speichern"),
        QStringLiteral("Ordner neu &einlesen"),
        QStringLiteral("Marke &1 am Cursor setzen"),
        QStringLiteral("Marke &2 am Cursor setzen"),
        QStringLiteral("Cursor: Maus über den Graphen führen oder dort die Pfeiltasten drücken"),
        QStringLiteral("Graph als %1 speichern"),
        QStringLiteral("Gewählte Messungen als CSV exportieren"),
        QStringLiteral("Graph der gewählten Messungen"),
        QStringLiteral("Keine Marken gesetzt (Tasten 1 und 2 setzen sie am Cursor)."),
        QStringLiteral("Steigung: keine (gleiche Zeit)"),
        QStringLiteral("Der Ordner der Messungen (Vorgabe: %1)."),
        QStringLiteral("Eine behaltene Messung (CSV)."),
        // The loader's activities, parts of its sentences ("beim Abfragen der Versionen").
        QStringLiteral("Verbinden mit dem Brick"),
        QStringLiteral("Abfragen der Versionen"),
        QStringLiteral("Lesen des Datenspeichers"),
        QStringLiteral("Löschen der alten Firmware"),
        QStringLiteral("Beginnen des Firmware-Ladens"),
        QStringLiteral("Freigeben der Firmware"),
    };
    const QRegularExpression literal(QStringLiteral(R"re(QStringLiteral\(((?:\s*"(?:[^"\\]|\\.)*"\s*)+)\))re"));
    const QRegularExpression piece(QStringLiteral(R"re("((?:[^"\\]|\\.)*)")re"));
    const QRegularExpression sentenceStart(QStringLiteral("^(\\p{Lu}|„|%1 )"));
    std::vector<CodeSentence> found;
    QDirIterator it(root, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        const QString top = relative.section(QLatin1Char('/'), 0, 0);
        // A file in the root, a build folder, or one of the skipped.
        if (!relative.contains(QLatin1Char('/')) || top.startsWith(QLatin1String("build")) || top.startsWith(QLatin1Char('.')) ||
            skipped.contains(top))
            continue;
        // The call words are parts of sentences ("beim Lesen der Messwerte").
        if (relative.endsWith(QLatin1String("call_words.cpp")))
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString source = QString::fromUtf8(file.readAll());
        auto literals = literal.globalMatch(source);
        while (literals.hasNext()) {
            QString text;
            auto pieces = piece.globalMatch(literals.next().captured(1));
            while (pieces.hasNext())
                text += pieces.next().captured(1);
            // A sentence: long enough, words, one line (help texts have
            // several), no progress ("Lade die Firmware …") and no activity.
            if (text.size() < 20 || !text.contains(u' ') || !sentenceStart.match(text).hasMatch() ||
                text.contains(QLatin1String("\\n")) || text.endsWith(u'…') || notFailures.contains(text))
                continue;
            found.push_back({relative, text.replace(QLatin1String("\\\""), QLatin1String("\""))});
        }
    }
    return found;
}

// The message cells of the guide's table of failures, as a reader sees them.
QStringList guideFailureCells()
{
    const QString html = guideSource();
    const qsizetype start = html.indexOf(QStringLiteral("<table id=\"meldungen\">"));
    const qsizetype end = html.indexOf(QStringLiteral("</table>"), start);
    if (start < 0 || end < 0)
        return {};
    const QString table = html.mid(start, end - start);
    QStringList cells;
    auto rows = QRegularExpression(QStringLiteral("<tr><td>(.*?)</td><td>(.*?)</td></tr>"),
                                   QRegularExpression::DotMatchesEverythingOption)
                    .globalMatch(table);
    while (rows.hasNext()) {
        const QRegularExpressionMatch row = rows.next();
        QTextDocument message;
        message.setHtml(row.captured(1));
        QTextDocument advice;
        advice.setHtml(row.captured(2));
        // A message without what to do is no help.
        if (advice.toPlainText().trimmed().size() < 10)
            cells << QStringLiteral("(without advice) ") + message.toPlainText();
        else
            cells << message.toPlainText().replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" "));
    }
    return cells;
}

// Whether a cell shows the sentence: its fixed parts, in their order, with
// "…" where the program puts in a name or a number.
bool showsSentence(const QString& cell, const QString& sentence)
{
    const QStringList parts = sentence.split(QRegularExpression(QStringLiteral("%\\d")));
    qsizetype at = 0;
    for (const QString& part : parts) {
        const QString fixed = part.trimmed();
        if (fixed.isEmpty())
            continue;
        at = cell.indexOf(fixed, at);
        if (at < 0)
            return false;
        at += fixed.size();
    }
    return true;
}

TEST(GuidePage, TheTableOfFailuresHasEverySentenceOfTheCodeWithWhatToDo)
{
    const std::vector<CodeSentence> sentences = failureSentencesOfTheCode();
    // The search itself: the sentences a teacher meets most are among them.
    ASSERT_GE(sentences.size(), 40u);
    const QStringList cells = guideFailureCells();
    ASSERT_FALSE(cells.isEmpty()) << "no <table id=\"meldungen\"> in the guide";
    for (const QString& cell : cells)
        EXPECT_FALSE(cell.startsWith(QLatin1String("(without advice)"))) << cell.toStdString();
    for (const QString& must : {QStringLiteral("Kein Kontakt zu Lego-Brick!"), QStringLiteral("ist belegt"),
                                QStringLiteral("darf nur root öffnen"), QStringLiteral("Konnte Excel nicht starten"),
                                QStringLiteral("Blatt Tabelle1 konnte nicht gefunden werden")}) {
        EXPECT_TRUE(std::any_of(cells.begin(), cells.end(), [&](const QString& c) { return c.contains(must); }))
            << must.toStdString();
    }
    for (const CodeSentence& s : sentences) {
        const bool shown = std::any_of(cells.begin(), cells.end(), [&](const QString& c) { return showsSentence(c, s.text); });
        EXPECT_TRUE(shown) << s.file.toStdString() << ": \"" << s.text.toStdString()
                           << "\" is not in the guide's table of failures (data/guide/erste-schritte.html, "
                              "<table id=\"meldungen\">, with \"…\" for each %N); if it is no failure, name it "
                              "in this test's notFailures";
    }
}

TEST_F(FormTest, F1InTheWindowOpensTheGuide)
{
    RecordingOpener opener;
    TForm1& f = showActive();
    const guide::HelpKey helpKey(&f);
    const QString page = guide::find(Application.ExeFolder());
    ASSERT_FALSE(page.isEmpty()) << "no guide beside " << Application.ExeFolder().toStdString();

    // From whichever control has the focus; other keys and F1 with a
    // modifier open nothing.
    for (QWidget* control : std::initializer_list<QWidget*>{f.TimeEdit, f.StringGrid1, f.SensormodeBox}) {
        SCOPED_TRACE(control->objectName().toStdString());
        control->setFocus();
        QTest::keyClick(control, Qt::Key_F2);
        QTest::keyClick(control, Qt::Key_F1, Qt::ControlModifier);
        EXPECT_TRUE(opener.opened.empty());
        QTest::keyClick(control, Qt::Key_F1);
        ASSERT_EQ(opener.opened.size(), 1u);
        EXPECT_EQ(opener.opened.front(), QUrl::fromLocalFile(page));
        opener.opened.clear();
    }
    EXPECT_TRUE(QFileInfo(page).isFile());
    EXPECT_TRUE(modal.boxes.empty());
    // The window keeps its components: the key added no control to it.
    EXPECT_TRUE(f.findChildren<QShortcut*>().isEmpty());

    // F1 in another window of the program is not the window's.
    QWidget other;
    other.show();
    QTest::keyClick(&other, Qt::Key_F1);
    EXPECT_TRUE(opener.opened.empty());
}

TEST_F(FormTest, GuideMissingOrNotShownIsToldInABox)
{
    RecordingOpener opener;
    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    const QString programFolder = empty.filePath(QStringLiteral("lib/quorvel"));
    ASSERT_TRUE(QDir().mkpath(programFolder));

    guide::open(programFolder);
    EXPECT_TRUE(opener.opened.empty());
    ASSERT_EQ(modal.boxes.size(), 1u);
    EXPECT_EQ(modal.boxes[0].title, QStringLiteral("Information"));
    EXPECT_TRUE(modal.boxes[0].text.startsWith(QStringLiteral("Die Anleitung „Erste Schritte mit Quorvel“ ist nicht installiert")))
        << modal.boxes[0].text.toStdString();
    EXPECT_TRUE(modal.boxes[0].text.contains(guide::installedPath(programFolder)));

    // The guide there, but the desktop has nothing to show it with.
    const QString page = guide::installedPath(programFolder);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(page).path()));
    QFile file(page);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_EQ(guide::find(programFolder), page);
    modal.clear();
    opener.answer = false;
    guide::open(programFolder);
    ASSERT_EQ(opener.opened.size(), 1u);
    EXPECT_EQ(opener.opened.front(), QUrl::fromLocalFile(page));
    ASSERT_EQ(modal.boxes.size(), 1u);
    EXPECT_TRUE(modal.boxes[0].text.contains(QStringLiteral("ließ sich nicht anzeigen"))) << modal.boxes[0].text.toStdString();
    EXPECT_TRUE(modal.boxes[0].text.contains(page));
}

// F1 through the desktop's own opener: an xdg-open that finds no browser
// (exit 3, as on a machine without one) is told in the box with the page's
// path; one that shows the page leaves the window alone. The xdg-open here
// is a script on PATH that says how it was asked and ends as the case says.
TEST_F(FormTest, DesktopOpenerThatFailsIsToldInABox)
{
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    const QString asked = bin.filePath(QStringLiteral("asked"));
    const QString script = bin.filePath(QStringLiteral("xdg-open"));
    const QString page = guide::find(Application.ExeFolder());
    ASSERT_FALSE(page.isEmpty());
    testsupport::EnvVar path("PATH", QFile::encodeName(bin.path()) + ':' + qgetenv("PATH"));
    for (const int exitCode : {3, 0}) {
        SCOPED_TRACE(exitCode);
        QFile::remove(asked);
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QStringLiteral("#!/bin/sh\necho \"$1\" > '%1'\nexit %2\n").arg(asked).arg(exitCode).toUtf8());
        file.close();
        ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        modal.clear();
        guide::open();
        // The opener's end reaches the window through the event loop; the
        // program lets go of the process once it has heard it.
        QDeadlineTimer deadline(10000);
        while (!qApp->findChildren<QProcess*>().isEmpty() && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        EXPECT_TRUE(qApp->findChildren<QProcess*>().isEmpty());
        QFile got(asked);
        ASSERT_TRUE(got.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromUtf8(got.readAll()).trimmed(), QUrl::fromLocalFile(page).toString());
        if (exitCode == 0) {
            EXPECT_TRUE(modal.boxes.empty());
            continue;
        }
        ASSERT_EQ(modal.boxes.size(), 1u);
        EXPECT_EQ(modal.boxes[0].title, QStringLiteral("Information"));
        EXPECT_TRUE(modal.boxes[0].text.contains(QStringLiteral("ließ sich nicht anzeigen"))) << modal.boxes[0].text.toStdString();
        EXPECT_TRUE(modal.boxes[0].text.contains(page));
    }
}

}  // namespace

namespace {

// The guide's table of units is the one table's (measure/units.h), row by
// row, so the two cannot drift.
TEST(GuidePage, TheTableOfUnitsIsTheMeasurementLayers)
{
    const QString html = guideSource();
    const qsizetype at = html.indexOf(QStringLiteral("id=\"einheiten\""));
    ASSERT_GE(at, 0) << "no table of units";
    const qsizetype start = html.indexOf(QStringLiteral("<table>"), at);
    const qsizetype end = html.indexOf(QStringLiteral("</table>"), start);
    ASSERT_GT(end, start);
    const QString table = html.mid(start, end - start);
    std::vector<QStringList> rows;
    static const QRegularExpression rowPattern(QStringLiteral("<tr><td>(.*?)</td><td>(.*?)</td><td>(.*?)</td></tr>"));
    for (auto it = rowPattern.globalMatch(table); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        rows.push_back({m.captured(1), m.captured(2), m.captured(3)});
    }
    ASSERT_EQ(rows.size(), measure::units().size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const measure::Unit& u = measure::units()[i];
        EXPECT_EQ(rows[i], QStringList({measure::sensorModeName(u.mode), u.range, measure::valueAxisLabel(u.mode)}))
            << "row " << i + 1;
    }
}

}  // namespace
