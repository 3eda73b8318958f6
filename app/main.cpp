#include "main.h"

#include "toolkit/application.h"
#include "export/dataexport.h"
#include "measure/sensors.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QSessionManager>
#include <cmath>

TForm1* Form1 = nullptr;
ole::Variant DatalogReply;

namespace {

const QColor kPurple(0x80, 0x00, 0x80);

// The design's font, "MS Sans Serif", does not exist here; Liberation Sans
// has the metrics of the Windows sans serif faces the design was laid out
// with, so captions fit their design widths.
QFont designFont(int pixelSize, bool bold)
{
    QFont font;
    font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"), QStringLiteral("Arial"),
                      QStringLiteral("Nimbus Sans"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

template <typename W>
W* placed(W* w, const char* name, QRect r)
{
    w->setObjectName(QString::fromLatin1(name));
    w->setGeometry(r);
    return w;
}

// headingPx 0: a plain label in the window's font; else a heading in bold
// purple of that size.
TLabel* label(QWidget* parent, const char* name, const QString& caption, QRect r, int headingPx)
{
    auto* l = new TLabel(caption, parent);
    if (headingPx > 0) {
        l->setFont(designFont(headingPx, true));
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, kPurple);
        l->setPalette(p);
    }
    placed(l, name, r);
    // Labels size themselves to their caption, as the design's did.
    const QSize hint = l->sizeHint();
    l->resize(std::max(r.width(), hint.width()), std::max(r.height(), hint.height()));
    return l;
}

TButton* button(QWidget* parent, const char* name, const QString& caption, QRect r, bool enabled)
{
    auto* b = placed(new TButton(caption, parent), name, r);
    if (!enabled)
        b->setEnabled(false);
    return b;
}

// The design stores the text and then Number, both the same value.
TIntEdit* intEdit(QWidget* parent, const char* name, QRect r, int number)
{
    auto* e = placed(new TIntEdit(parent), name, r);
    e->setText(QString::number(number));
    e->setNumber(number);
    return e;
}

TSpinEdit* spinEdit(QWidget* parent, const char* name, QRect r, int minValue, int maxValue, int value)
{
    auto* e = placed(new TSpinEdit(parent), name, r);
    e->MinValue = minValue;
    e->MaxValue = maxValue;
    e->Increment = 1;
    e->setValue(value);
    return e;
}

}  // namespace

QRect TForm1::design(int left, int top, int width, int height) const
{
    auto px = [this](int v) { return int(std::lround(v * m_scale)); };
    return QRect(px(left), px(top), px(width), px(height));
}

TForm1::TForm1(QWidget* parent) : QMainWindow(parent)
{
    setUpWindow();
    // Decoration first, so it lies beneath the controls.
    createDecoration();
    createControls();
    createComponents();
    setDesignTabOrder();
    wireHandlers();
}

void TForm1::setUpWindow()
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Quorvel"));

    // Screen mapping: the design was made at 120 dpi with a 16-pixel text
    // height (font 13 pixels). Up to 120 dpi the design pixels are used as
    // they are, so every caption keeps the room it was designed with (at
    // 96 dpi the text is a little larger than a scaled design would show it,
    // never clipped); above 120 dpi font and positions grow with dpi / 120.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    m_scale = std::max(1.0, dpi / 120.0);
    setFont(designFont(int(std::lround(13 * m_scale)), false));

    // The outer size of the design is 621 x 573 with a 613 x 541 client area.
    resize(613, 541);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The scroll area is the window's client area, not a control: no tab stop.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setWidgetResizable(false);
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("Form1Client"));
    m_content->setFixedSize(design(0, 0, 613, 516).size());
    m_scroll->setWidget(m_content);
    setCentralWidget(m_scroll);
}

void TForm1::createControls()
{
    // The brick control's site; the control makes its window in it at the
    // first showing. Creating the control may throw: the start then fails.
    auto* spiritSite = placed(new QWidget(m_content), "Spirit1Site", design(504, 448, 41, 33));
    Spirit1 = new TSpirit(spiritSite, this);
    Spirit1->OnDownloadDone = [this](TSpirit* sender, std::int16_t errorCode, std::int16_t downloadNo) {
        Spirit1DownloadDone(sender, errorCode, downloadNo);
    };

    MemSizeEdit = intEdit(m_content, "MemSizeEdit", design(152, 176, 49, 24), 0);

    StringGrid1 = placed(new TStringGrid(m_content), "StringGrid1", design(32, 256, 428, 233));
    StringGrid1->setColCount(4);
    StringGrid1->setRowCount(10);
    StringGrid1->setDefaultSizes(int(std::lround(100 * m_scale)), int(std::lround(24 * m_scale)));

    GetDataBtn = button(m_content, "GetDataBtn", QStringLiteral("Data-Download"), design(480, 256, 97, 25), false);
    PgrBtn = button(m_content, "PgrBtn", QStringLiteral("Pgr-Upload"), design(360, 176, 97, 25), false);
    TimeEdit = intEdit(m_content, "TimeEdit", design(152, 144, 49, 24), 1000);

    Sensortypbox = new TComboBox(QStringLiteral("Sensortypbox"), measure::sensorTypeNames(), m_content);
    Sensortypbox->setGeometry(design(184, 64, 105, 24));
    SensormodeBox = new TComboBox(QStringLiteral("SensormodeBox"), measure::sensorModeNames(), m_content);
    SensormodeBox->setGeometry(design(328, 64, 105, 24));
    SensorInputBox = new TComboBox(QStringLiteral("SensorInputBox"), measure::inputNames(), m_content);
    SensorInputBox->setGeometry(design(32, 64, 105, 24));

    FlankeSpinEdit = spinEdit(m_content, "FlankeSpinEdit", design(480, 64, 73, 26), 0, 31, 0);
    ConnectBtn = button(m_content, "ConnectBtn", QStringLiteral("Connect Brick"), design(360, 144, 97, 25), true);

    StatusBar1 = new TStatusBar({120, 250, 50}, this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setFixedHeight(int(std::lround(25 * m_scale)));
    setStatusBar(StatusBar1);

    RadioGroup1 = new TRadioGroup(QStringLiteral("Datenerfassung"),
                                  {QStringLiteral("mit Piep"), QStringLiteral("ohne Piep")}, m_content);
    placed(RadioGroup1, "RadioGroup1", design(224, 144, 105, 57));
    RadioGroup1->setItemIndex(0);

    PgrSpinEdit = spinEdit(m_content, "PgrSpinEdit", design(488, 172, 65, 26), 1, 5, 1);
    ExportBtn = button(m_content, "ExportBtn", QStringLiteral("Data-Export"), design(480, 288, 97, 25), true);
}

void TForm1::createDecoration()
{
    const int headingPx = int(std::lround(17 * m_scale));
    auto text = [&](const char* name, const QString& caption, QRect r) {
        return label(m_content, name, caption, r, 0);
    };
    auto heading = [&](const char* name, const QString& caption, QRect r) {
        return label(m_content, name, caption, r, headingPx);
    };
    // The frames first, beneath their labels.
    Bevel1 = placed(new TBevel(m_content), "Bevel1", design(16, 32, 577, 65));
    Bevel2 = placed(new TBevel(m_content), "Bevel2", design(16, 136, 577, 73));
    Bevel3 = placed(new TBevel(m_content), "Bevel3", design(16, 248, 577, 257));
    Label8 = heading("Label8", QStringLiteral("Sensoreinstellungen"), design(16, 8, 171, 20));
    Label5 = text("Label5", QStringLiteral("Sensoranschluss"), design(32, 40, 103, 16));
    Label3 = text("Label3", QStringLiteral("Sensortyp"), design(184, 40, 61, 16));
    Label6 = text("Label6", QStringLiteral("Sensormode"), design(328, 40, 78, 16));
    Label7 = text("Label7", QStringLiteral("Flankensteilheit"), design(480, 40, 93, 16));
    Label9 = heading("Label9", QStringLiteral("Messeinstellungen"), design(16, 112, 157, 20));
    Label2 = text("Label2", QStringLiteral("Zeitintervall in ms"), design(32, 146, 102, 16));
    Label1 = text("Label1", QStringLiteral("Anzahl der Messw."), design(32, 180, 111, 16));
    Label4 = text("Label4", QStringLiteral("Programmnr."), design(488, 150, 77, 16));
    Label10 = heading("Label10", QStringLiteral("Messdaten"), design(16, 224, 92, 20));
}

void TForm1::createComponents()
{
    SaveDialog1 = new TSaveDialog(this);
    SaveDialog1->setObjectName(QStringLiteral("SaveDialog1"));
    SaveDialog1->Title = QStringLiteral("Export nach Excel");
    SaveDialog1->DefaultExt = QStringLiteral("xls");

    Excel1 = new TExcel(this);
    Excel1->setObjectName(QStringLiteral("Excel1"));
}

void TForm1::setDesignTabOrder()
{
    // The status bar is never focused.
    QWidget* radioFirst = RadioGroup1->findChildren<QRadioButton*>().value(0, nullptr);
    QWidget* order[] = {MemSizeEdit, StringGrid1,    GetDataBtn, PgrBtn,     TimeEdit,    Sensortypbox, SensormodeBox,
                        SensorInputBox, FlankeSpinEdit, ConnectBtn, radioFirst, PgrSpinEdit, ExportBtn};
    for (size_t i = 1; i < std::size(order); ++i)
        if (order[i - 1] && order[i])
            QWidget::setTabOrder(order[i - 1], order[i]);
}

void TForm1::wireHandlers()
{
    QObject::connect(ConnectBtn, &QPushButton::clicked, this, [this] { run([this] { FormActivate(); }); });
    QObject::connect(PgrBtn, &QPushButton::clicked, this, [this] { run([this] { PgrBtnClick(); }); });
    QObject::connect(GetDataBtn, &QPushButton::clicked, this, [this] { run([this] { GetDataBtnClick(); }); });
    QObject::connect(ExportBtn, &QPushButton::clicked, this, [this] { run([this] { ExportBtnClick(); }); });
    if (qApp)
        QObject::connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { SessionEnding(); });
}

TForm1::~TForm1()
{
    if (Form1 == this)
        Form1 = nullptr;
}

brick::Controls TForm1::controls()
{
    return brick::Controls{*Spirit1,       DatalogReply,    *MemSizeEdit,    *TimeEdit,       *StringGrid1,
                           *Sensortypbox,  *SensormodeBox,  *SensorInputBox, *FlankeSpinEdit, *PgrSpinEdit,
                           *RadioGroup1,   *ConnectBtn,     *PgrBtn,         *GetDataBtn,     *StatusBar1};
}

void TForm1::run(const std::function<void()>& handler)
{
    ++m_busy;
    Application.guard(handler);
    --m_busy;
    if (m_busy == 0 && m_closePending) {
        m_closePending = false;
        emit closed();
    }
}

void TForm1::FormActivate() { brick::connect(controls()); }

void TForm1::PgrBtnClick() { brick::upload(controls()); }

void TForm1::Spirit1DownloadDone(TSpirit* /*Sender*/, std::int16_t ErrorCode, std::int16_t /*DownloadNo*/)
{
    run([&] { brick::transferDone(*Spirit1, *StatusBar1, ErrorCode); });
}

void TForm1::GetDataBtnClick() { brick::downloadLogToGrid(controls()); }

void TForm1::ExportBtnClick()
{
    const dataexport::Table table{
        [this] { return int(MemSizeEdit->Number()); },
        [this](int column, int row) { return StringGrid1->Cells(column, row); },
    };
    dataexport::exportTable(*SaveDialog1, *Excel1, table, Application.ExeFolder());
}

void TForm1::FormClose()
{
    Spirit1->CloseLink();
}

bool TForm1::event(QEvent* e)
{
    const bool result = QMainWindow::event(e);
    // The window becomes the program's focus window at its first activation
    // and keeps that role: later activations (after a box, a dialog, another
    // application, a restore) are no new activation. A minimised window holds
    // no keyboard focus; some platforms activate it anyway, so its first
    // activation is the restore.
    const bool activated = e->type() == QEvent::WindowActivate
        || (e->type() == QEvent::WindowStateChange && isActiveWindow());
    if (activated && !m_isFocusWindow && !isMinimized()) {
        m_isFocusWindow = true;
        run([this] { FormActivate(); });
    }
    return result;
}

void TForm1::showEvent(QShowEvent* e)
{
    if (!m_shown) {
        m_shown = true;
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            move(area.center() - QPoint(width() / 2, height() / 2));
        }
        run([this] { Spirit1->CreateWnd(); });
    }
    QMainWindow::showEvent(e);
}

void TForm1::closeEvent(QCloseEvent* e)
{
    if (!m_sessionEnding) {
        bool closedLink = false;
        run([&] {
            FormClose();
            closedLink = true;
        });
        if (!closedLink) {
            // The error has been reported; the window stays open.
            e->ignore();
            return;
        }
    }
    e->accept();
    if (m_busy == 0)
        emit closed();
    else
        m_closePending = true;
}
