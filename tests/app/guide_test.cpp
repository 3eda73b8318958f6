// The guide "Erste Schritte mit Quorvel": it names every setting the window
// shows, its pictures are there, F1 in the window opens it, and a guide that
// is missing or cannot be shown is told in a box.

#include "support/form_fixture.h"

#include "app/guide.h"
#include "measure/sensors.h"
#include "measure/units.h"
#include "toolkit/application.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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
