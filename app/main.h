#pragma once
// The window unit: TForm1 with its 30 components and six event handlers.

#include "toolkit/Intedit.h"
#include "toolkit/combobox.h"
#include "toolkit/plaincontrols.h"
#include "toolkit/radiogroup.h"
#include "toolkit/savedialog.h"
#include "toolkit/spinedit.h"
#include "toolkit/statusbar.h"
#include "toolkit/stringgrid.h"
#include "brick/SPIRITLib_TLB.h"
#include "brick/operations.h"
#include "export/Excel.h"
#include "ole/variant.h"

#include <QMainWindow>

class QScrollArea;

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    // Builds the window with every design-time setting; throws when the
    // brick control cannot be created. Not yet visible.
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    TSpirit* Spirit1;
    TIntEdit* MemSizeEdit;
    TStringGrid* StringGrid1;
    TButton* GetDataBtn;
    TButton* PgrBtn;
    TIntEdit* TimeEdit;
    TComboBox* Sensortypbox;
    TComboBox* SensormodeBox;
    TComboBox* SensorInputBox;
    TSpinEdit* FlankeSpinEdit;
    TButton* ConnectBtn;
    TStatusBar* StatusBar1;
    TRadioGroup* RadioGroup1;
    TSpinEdit* PgrSpinEdit;
    TButton* ExportBtn;
    TLabel* Label8;
    TBevel* Bevel1;
    TLabel* Label5;
    TLabel* Label3;
    TLabel* Label6;
    TLabel* Label7;
    TLabel* Label9;
    TBevel* Bevel2;
    TLabel* Label2;
    TLabel* Label1;
    TLabel* Label4;
    TLabel* Label10;
    TBevel* Bevel3;
    TSaveDialog* SaveDialog1;
    TExcel* Excel1;

    // Event handlers. Each runs guarded: what it raises goes to the error report.
    void FormActivate();
    void PgrBtnClick();
    void Spirit1DownloadDone(TSpirit* Sender, std::int16_t ErrorCode, std::int16_t DownloadNo);
    void GetDataBtnClick();
    void ExportBtnClick();
    void FormClose();

    // Design pixels to screen pixels (see the constructor).
    double designScale() const { return m_scale; }
    // The desktop session is ending: the program ends without FormClose.
    void SessionEnding() { m_sessionEnding = true; }
    // True once the window has been activated for the first time.
    bool isFocusWindow() const { return m_isFocusWindow; }

signals:
    // The window has closed and no handler is running any more: the
    // program may end and destroy the window.
    void closed();

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    brick::Controls controls();
    // Runs a handler guarded; a close that happened meanwhile completes
    // when the outermost handler has returned.
    void run(const std::function<void()>& handler);
    QRect design(int left, int top, int width, int height) const;
    // The constructor's steps: the window and its scaling, the controls in
    // tab order, the static decoration, the two components, the tab order,
    // the handlers.
    void setUpWindow();
    void createControls();
    void createDecoration();
    void createComponents();
    void setDesignTabOrder();
    void nameForScreenReaders();
    void wireHandlers();

    double m_scale = 1.0;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_content = nullptr;
    bool m_isFocusWindow = false;
    bool m_shown = false;
    bool m_sessionEnding = false;
    bool m_closePending = false;
    int m_busy = 0;
};

extern TForm1* Form1;
// The last reply of the brick's log reading; lives until the program ends.
extern ole::Variant DatalogReply;
